import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { formatDate } from "../../lib/catalogRules";
import type {
  BootstrapPayload,
  GitHubReleaseAssetOption,
  GitHubReleaseInfo,
  InstallHistoryEntry,
  PluginCatalogEntry,
} from "../../lib/types";
import { appStore, resetAppStore } from "../../store";
import { notify } from "../../components/notify";
import { makeCatalogEntry, makeHistoryEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import {
  deferred,
  installScriptedBridge,
  makeBootstrapPayload,
  makeDetection,
  makeInstallResponse,
  type CommandHandler,
  type ScriptedBridge,
} from "../../test/fakeBridge";
import { PluginDetailPage } from "./PluginDetailPage";

function asset(name: string, overrides: Partial<GitHubReleaseAssetOption> = {}): GitHubReleaseAssetOption {
  return {
    name,
    downloadUrl: `https://downloads.example.test/${name}`,
    label: name,
    fileType: "zip",
    installType: "archive",
    score: 10,
    reason: `${name} matches macOS.`,
    ...overrides,
  };
}

function release(overrides: Partial<GitHubReleaseInfo> = {}): GitHubReleaseInfo {
  return {
    repo: "univrsal/tuna",
    releaseName: "Tuna 1.9.0",
    tagName: "v1.9.0",
    releaseUrl: "https://github.com/univrsal/tuna/releases/tag/v1.9.0",
    publishedAt: "2026-03-02T10:00:00Z",
    selectedAsset: asset("tuna-macos.zip"),
    alternativeAssets: [asset("tuna-macos-universal.pkg", { installType: "external" }), asset("tuna-src.tar.gz")],
    rejectedAssets: [],
    ...overrides,
  };
}

/** A code-host entry without curated packages: the release decides how it installs. */
const tuna = makeCatalogEntry({
  id: "tuna",
  name: "Tuna",
  author: "univrsal",
  version: "1.9.0",
  category: "Music",
  githubRepo: "univrsal/tuna",
  homepageUrl: "https://example.test/tuna",
  supportedOBSVersions: "30.0+",
  longDescription: "Shows the song that is playing.",
});

const packaged = makeCatalogEntry({
  id: "move",
  name: "Move",
  githubRepo: "exeldro/obs-move-transition",
  packages: [
    makePackage({ id: "move-mac", label: "macOS universal", recommended: true }),
    makePackage({ id: "move-mac-arm", label: "macOS Apple silicon" }),
    makePackage({ id: "move-win", os: "windows", label: "Windows" }),
  ],
});

const local = makeCatalogEntry({ id: "local", name: "Local", homepageUrl: "https://example.test/local" });

function payload(overrides: Partial<BootstrapPayload> = {}): BootstrapPayload {
  return makeBootstrapPayload({ plugins: [tuna, packaged, local], currentPlatform: "macos", ...overrides });
}

let bridge: ScriptedBridge;

function setup(handlers: Record<string, CommandHandler> = {}, state: BootstrapPayload = payload()) {
  bridge = installScriptedBridge({
    get_github_release_info: () => release(),
    install_plugin: () => makeInstallResponse({ message: "Installed." }),
    // Every reply is a fresh parse, as from the real bridge.
    bootstrap: () => JSON.parse(JSON.stringify(state)) as BootstrapPayload,
    open_external: () => null,
    ...handlers,
  });
  appStore.setState({ bootstrap: state, isBootstrapping: false });
}

function renderAt(pluginId: string) {
  const router = createMemoryRouter([{ path: "/plugin/:pluginId", element: <PluginDetailPage /> }], {
    initialEntries: [`/plugin/${pluginId}`],
    future: { v7_relativeSplatPath: true },
  });
  const view = render(<RouterProvider router={router} future={{ v7_startTransition: true }} />);
  return { router, ...view };
}

const assetsCard = () => screen.getByTestId("release-assets-card");
const installRequests = () => bridge.callsOf("install_plugin").map((args) => args.request);

beforeEach(() => {
  resetAppStore();
  vi.spyOn(notify, "success").mockImplementation(() => {});
  vi.spyOn(notify, "error").mockImplementation(() => {});
  vi.spyOn(notify, "plain").mockImplementation(() => {});
});

describe("PluginDetailPage release assets", () => {
  it("checks the release first, then lists its assets and installs the chosen one", async () => {
    const reply = deferred<GitHubReleaseInfo>();
    setup({ get_github_release_info: () => reply.promise });
    renderAt("tuna");

    expect(screen.getByTestId("plugin-detail")).toBeInTheDocument();
    expect(bridge.callsOf("get_github_release_info")).toEqual([{ pluginId: "tuna" }]);
    expect(screen.getByTestId("install-unavailable")).toHaveTextContent("Checking release assets…");
    expect(screen.queryByTestId("install-button")).toBeNull();
    expect(screen.getByTestId("install-availability")).toHaveTextContent("Checking the latest release assets for macos.");
    expect(within(assetsCard()).getByText("Checking the latest release assets for this OS.")).toBeInTheDocument();

    await act(async () => reply.resolve(release()));

    const card = assetsCard();
    expect(within(card).getByText("Tuna 1.9.0")).toBeInTheDocument();
    expect(within(card).getByText(`v1.9.0 • ${formatDate("2026-03-02T10:00:00Z")}`)).toBeInTheDocument();
    const items = within(card).getAllByTestId("release-asset");
    expect(items).toHaveLength(1);
    expect(items[0]).toHaveTextContent("tuna-macos.zipSelectedtuna-macos.zip matches macOS.");
    expect(screen.getByTestId("release-using")).toHaveTextContent("Using tuna-macos.zip");

    const selected = screen.getByTestId("selected-asset");
    // A zip is named as the archive it is.
    expect(selected).toHaveTextContent("Selected archive");
    expect(selected).not.toHaveTextContent("Manual override");
    expect(selected).toHaveTextContent("This archive will be unpacked and installed.");
    expect(screen.getByTestId("install-availability")).toHaveTextContent("tuna-macos.zip matches macOS.");
    expect(within(screen.getByTestId("detail-badges")).getByText("GitHub release asset")).toBeInTheDocument();

    // Show every match and pick an alternative: a manual override.
    fireEvent.click(within(card).getByRole("button", { name: "Show all matched assets" }));
    expect(within(card).getAllByTestId("release-asset")).toHaveLength(3);
    fireEvent.click(within(card).getByRole("button", { name: /tuna-macos-universal\.pkg/ }));
    expect(screen.getByTestId("selected-asset")).toHaveTextContent("Selected installer");
    expect(screen.getByTestId("selected-asset")).toHaveTextContent("This installer will be used for download/install.");
    fireEvent.click(within(card).getByRole("button", { name: /tuna-src\.tar\.gz/ }));
    expect(screen.getByTestId("selected-asset")).toHaveTextContent("Selected archive");
    expect(screen.getByTestId("selected-asset")).toHaveTextContent("Manual override");
    expect(screen.getByTestId("release-using")).toHaveTextContent("Using tuna-src.tar.gz");
    expect(within(card).getByRole("button", { name: "Show fewer assets" })).toBeInTheDocument();

    const install = screen.getByTestId("install-button");
    expect(install).toHaveTextContent("Install");
    await act(async () => fireEvent.click(install));
    expect(installRequests()).toEqual([
      {
        pluginId: "tuna",
        overwrite: false,
        githubAssetName: "tuna-src.tar.gz",
        githubAssetUrl: "https://downloads.example.test/tuna-src.tar.gz",
      },
    ]);

    // Choosing the release's own pick again removes the override mark.
    fireEvent.click(within(assetsCard()).getByRole("button", { name: /tuna-macos\.zip/ }));
    expect(screen.getByTestId("selected-asset")).not.toHaveTextContent("Manual override");
  });

  it("says no asset summary was loaded when the lookup answers null", async () => {
    setup({ get_github_release_info: () => null });
    renderAt("tuna");
    await waitFor(() =>
      expect(
        within(assetsCard()).getByText("Release metadata is available, but no asset summary was loaded."),
      ).toBeInTheDocument(),
    );
    expect(screen.getByTestId("install-unavailable")).toHaveTextContent("Needs asset check");
    expect(screen.queryByTestId("selected-asset")).toBeNull();
  });

  it("says when the latest release has no build for this OS and links its page", async () => {
    setup({
      get_github_release_info: () =>
        release({
          selectedAsset: null,
          alternativeAssets: [],
          rejectedAssets: [{ name: "tuna-1.9.0-windows-x64.zip", reason: "built for another platform (windows)" }],
        }),
    });
    renderAt("tuna");
    await waitFor(() => expect(within(assetsCard()).getByText("Tuna 1.9.0 has no macOS build.")).toBeInTheDocument());
    expect(screen.getByTestId("install-unavailable")).toHaveTextContent("Not available for macOS");
    expect(screen.queryByTestId("install-button")).toBeNull();
    expect(screen.queryByTestId("selected-asset")).toBeNull();
    expect(screen.getByTestId("install-availability")).toHaveTextContent("Tuna 1.9.0 has no macOS build.");
    fireEvent.click(within(assetsCard()).getByRole("button", { name: "Open release page" }));
    await waitFor(() =>
      expect(bridge.callsOf("open_external")).toEqual([{ url: "https://github.com/univrsal/tuna/releases/tag/v1.9.0" }]),
    );
  });

  it.each([
    ["a rejection without text", "   ", "Could not load release assets."],
    ["a rejection with the back end's text", "GitHub rate limit reached", "GitHub rate limit reached"],
    ["a rejection with an error object", { message: "offline" }, "offline"],
  ])("shows %s in the card", async (_name, rejection, text) => {
    setup({
      get_github_release_info: () => {
        throw rejection;
      },
    });
    renderAt("tuna");
    await waitFor(() => expect(screen.getByTestId("release-error")).toHaveTextContent(text));
    expect(screen.getByTestId("release-error").textContent).toBe(text);
    expect(screen.getByTestId("install-unavailable")).toHaveTextContent("Needs asset check");
  });

  it("falls back to the default package while the lookup runs and after it fails", async () => {
    const reply = deferred<GitHubReleaseInfo>();
    setup({ get_github_release_info: () => reply.promise });
    renderAt("move");
    expect(screen.queryByText("Checking release assets…")).toBeNull();
    const install = screen.getByTestId("install-button");
    expect(install).toBeEnabled();
    await act(async () => fireEvent.click(install));
    expect(installRequests()).toEqual([{ pluginId: "move", overwrite: false, packageId: "move-mac" }]);

    await act(async () => reply.reject("boom"));
    expect(screen.getByTestId("release-error")).toHaveTextContent("boom");
    expect(screen.getByTestId("install-button")).toBeEnabled();
  });

  it("offers the other packages for this platform", async () => {
    setup({ get_github_release_info: () => null });
    renderAt("move");
    const choices = await screen.findByTestId("other-install-choices");
    expect(within(choices).getAllByRole("button").map((button) => button.textContent)).toEqual(["macOS Apple silicon"]);
    await act(async () => fireEvent.click(within(choices).getByRole("button", { name: "macOS Apple silicon" })));
    expect(installRequests()).toEqual([{ pluginId: "move", overwrite: false, packageId: "move-mac-arm" }]);
  });

  it("looks the release up again after the state reloads and forgets the chosen asset", async () => {
    setup();
    renderAt("tuna");
    await screen.findByTestId("release-using");
    fireEvent.click(within(assetsCard()).getByRole("button", { name: "Show all matched assets" }));
    fireEvent.click(within(assetsCard()).getByRole("button", { name: /tuna-src\.tar\.gz/ }));
    expect(screen.getByTestId("release-using")).toHaveTextContent("Using tuna-src.tar.gz");

    await act(async () => appStore.getState().loadApp({ silent: true }));
    await waitFor(() => expect(bridge.callsOf("get_github_release_info")).toHaveLength(2));
    await waitFor(() => expect(screen.getByTestId("release-using")).toHaveTextContent("Using tuna-macos.zip"));
    expect(within(assetsCard()).getAllByTestId("release-asset")).toHaveLength(1);
  });

  it("drops a reply that arrives after the page moved to another plugin", async () => {
    const first = deferred<GitHubReleaseInfo>();
    const replies = [first.promise, Promise.resolve(release({ releaseName: "Move 3.0", selectedAsset: asset("move.zip"), alternativeAssets: [] }))];
    setup({ get_github_release_info: () => replies.shift() });
    const { router } = renderAt("tuna");
    await act(async () => {
      await router.navigate("/plugin/move");
    });
    await screen.findByText("Move 3.0");
    await act(async () => first.resolve(release()));
    expect(screen.queryByText("Tuna 1.9.0")).toBeNull();
    expect(bridge.callsOf("get_github_release_info")).toEqual([{ pluginId: "tuna" }, { pluginId: "move" }]);
  });

  it("skips the lookup and the card for an entry without a code-host source", () => {
    setup();
    renderAt("local");
    expect(screen.queryByTestId("release-assets-card")).toBeNull();
    expect(bridge.callsOf("get_github_release_info")).toEqual([]);
    expect(screen.getByTestId("install-unavailable")).toHaveTextContent("Not available for macOS");
  });
});

describe("PluginDetailPage states", () => {
  it("shows only the not-found texts for an unknown plugin", () => {
    setup();
    renderAt("nope");
    expect(screen.getByText("Plugin not found")).toBeInTheDocument();
    expect(screen.getByText("The selected resource is not part of the current catalog.")).toBeInTheDocument();
    expect(screen.queryByTestId("plugin-detail")).toBeNull();
  });

  it("offers adoption and no install for a copy found in the OBS folders", async () => {
    const adoption = deferred<unknown>();
    const state = payload({
      installedPlugins: [makeInstalledRecord({ pluginId: "move", managed: false, installedVersion: "1.0.0" })],
    });
    setup({ adopt_installation: () => adoption.promise }, state);
    renderAt("move");
    expect(screen.queryByTestId("install-button")).toBeNull();
    expect(within(screen.getByTestId("detail-badges")).getByText("Detected in OBS")).toBeInTheDocument();
    const adopt = screen.getByTestId("adopt-button");
    expect(adopt).toHaveTextContent("Adopt installation");
    await act(async () => fireEvent.click(adopt));
    expect(screen.getByTestId("adopt-button")).toHaveTextContent("Adopting…");
    expect(screen.getByTestId("adopt-button")).toBeDisabled();
    expect(bridge.callsOf("adopt_installation")).toEqual([{ pluginId: "move" }]);
  });

  it.each([
    ["a managed install", { installedVersion: "1.0.0" }, "installed-status", "Installed by Kestrova"],
    ["an older managed install", { installedVersion: "0.9.0" }, "install-button", "Update"],
    ["an installer-based install", { installedVersion: "1.0.0", installMethod: "installer" as const }, "install-button", "Re-install"],
  ])("for %s shows %s", async (_name, overrides, testId, text) => {
    setup({ get_github_release_info: () => null }, payload({ installedPlugins: [makeInstalledRecord({ pluginId: "move", ...overrides })] }));
    renderAt("move");
    expect(screen.getByTestId(testId)).toHaveTextContent(text);
    if (testId === "install-button") {
      await act(async () => fireEvent.click(screen.getByTestId(testId)));
      expect(installRequests()).toEqual([{ pluginId: "move", overwrite: true, packageId: "move-mac" }]);
    }
  });

  it("shows the OBS script steps for a script asset", async () => {
    setup({ get_github_release_info: () => release({ selectedAsset: asset("now-playing.lua"), alternativeAssets: [] }) });
    renderAt("tuna");
    const steps = await screen.findByTestId("script-instructions");
    expect(steps).toHaveTextContent("Scripts are copied into the OBS scripts directory.");
    expect(steps).toHaveTextContent("After install: open OBS, go to Tools → Scripts, click +, and select the installed file.");
    expect(within(screen.getByTestId("detail-facts")).getByText("OBS Script")).toBeInTheDocument();
  });

  it("lists the last three history entries, newest first, and the details", () => {
    const row = (action: InstallHistoryEntry["action"], message: string, managed = true): InstallHistoryEntry =>
      makeHistoryEntry({ pluginId: "move", pluginName: "Move", action, managed, message, timestamp: "2026-02-01T10:00:00Z" });
    const state = payload({
      installHistory: [
        row("install", "first"),
        { ...row("install", "other plugin"), pluginId: "tuna" },
        row("update", "second"),
        row("repair", "third", false),
        row("uninstall", "fourth"),
      ],
    });
    setup({ get_github_release_info: () => null }, state);
    renderAt("move");
    const items = within(screen.getByTestId("recent-activity")).getAllByRole("listitem");
    expect(items.map((item) => item.textContent)).toEqual([
      `Uninstall${formatDate("2026-02-01T10:00:00Z")}fourth`,
      `Repair${formatDate("2026-02-01T10:00:00Z")}third`,
      `Update${formatDate("2026-02-01T10:00:00Z")}second`,
    ]);
    expect(within(items[1]).getByText("Repair")).toHaveClass("badge-tone-neutral");
    expect(within(items[0]).getByText("Uninstall")).toHaveClass("badge-tone-success");

    const facts = screen.getByTestId("detail-facts");
    expect(within(facts).getByText("Platforms").nextSibling).toHaveTextContent("Platform info unavailable");
    expect(within(facts).getByText("Type").nextSibling).toHaveTextContent("OBS Plugin");
    expect(within(facts).queryByText("Install status")).toBeNull();
  });

  it("opens the source page, the repository and the author's page", async () => {
    setup({ get_github_release_info: () => null });
    renderAt("tuna");
    fireEvent.click(screen.getByTestId("view-source-page"));
    fireEvent.click(screen.getByRole("button", { name: "Open repository" }));
    fireEvent.click(screen.getByTestId("author-profile"));
    await waitFor(() =>
      expect(bridge.callsOf("open_external")).toEqual([
        { url: "https://github.com/univrsal/tuna/releases" },
        { url: "https://github.com/univrsal/tuna" },
        { url: "https://github.com/univrsal" },
      ]),
    );
    expect(screen.getByTestId("author-profile")).toHaveTextContent("Author profileunivrsalView author page");
  });

  it.each([
    { name: "known", author: "Local Dev", lastUpdated: "2026-01-05", byline: "Local Dev • v1.0.0", shown: true },
    { name: "unknown", author: " ", lastUpdated: "", byline: "v1.0.0", shown: false },
  ])("an author and a date that are $name", async ({ author, lastUpdated, byline, shown }) => {
    setup({}, payload({ plugins: [{ ...local, author, lastUpdated }] }));
    renderAt("local");
    expect(screen.getByTestId("detail-byline").textContent).toBe(byline);
    const updated = within(screen.getByTestId("detail-facts")).queryByText("Updated");
    expect(updated?.nextSibling?.textContent ?? null).toBe(shown ? formatDate(lastUpdated) : null);
    // The author's page is the home page here; without a name there is no card for it.
    expect(screen.queryByTestId("author-profile")?.textContent ?? null).toBe(
      shown ? `Author profile${author}View author page` : null,
    );
    // The screen's usage event goes out to this test's bridge.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  });

  it("reports plugin_view once per entry shown", async () => {
    setup({ get_github_release_info: () => null });
    const { router } = renderAt("move");
    await act(async () => {
      await router.navigate("/plugin/tuna");
    });
    await act(async () => {
      await router.navigate("/plugin/move");
    });
    await waitFor(() =>
      expect(bridge.analyticsRequests().filter((request) => request.eventName === "plugin_view")).toHaveLength(2),
    );
    const views = bridge
      .analyticsRequests()
      .filter((request) => request.eventName === "plugin_view")
      .map((request) => request.properties as Record<string, unknown>);
    expect(views.map((properties) => [properties.pluginId, properties.compatibility, properties.pluginState])).toEqual([
      ["move", "Ready to install", "install"],
      ["tuna", "Needs asset check", "install"],
    ]);
  });
});

describe("PluginDetailPage main card", () => {
  const theme: PluginCatalogEntry = makeCatalogEntry({
    id: "night",
    name: "Night",
    resourceType: "theme",
    installStrategy: { kind: null, moduleNameAliases: [], binaryNameHints: [], resourceDirHints: [] },
    installInstructions: ["Download the theme.", "Pick it in OBS settings."],
    obsFollowupSteps: ["Restart OBS."],
    primaryEntryFiles: [{ role: "theme", label: "Theme file", relativePath: "night/night.qss" }],
  });

  it("shows instructions, follow-up steps, the legacy theme note, locations and entry files", () => {
    const record = makeInstalledRecord({
      pluginId: "night",
      status: "manual-step",
      installLocation: "/obs/themes",
      installedFiles: ["night/night.qss"],
      backup: { backupRoot: "/backups/night", overwrittenFiles: [], createdFiles: [] },
      verificationStatus: "missing-files",
    });
    setup({}, payload({ plugins: [theme], installedPlugins: [record] }));
    renderAt("night");

    expect(within(screen.getByTestId("install-instructions")).getAllByRole("listitem")).toHaveLength(2);
    expect(within(screen.getByTestId("obs-followup-steps")).getByText("Restart OBS.")).toBeInTheDocument();
    expect(screen.getByTestId("theme-note")).toHaveTextContent(
      "This theme was installed into your OBS themes folder, but the package only includes a legacy .qss theme file. Recent OBS builds use .obt / .ovt theme descriptors, so this theme may not appear in OBS even after a restart.",
    );
    expect(
      screen.getByText("Installed as an OBS theme package. These are the tracked theme locations on this machine."),
    ).toBeInTheDocument();
    const files = screen.getByTestId("entry-files");
    expect(within(files).getByText("Theme file")).toBeInTheDocument();
    expect(within(files).getByText("/obs/themes/night/night.qss")).toBeInTheDocument();
    expect(within(files).getByText("file:///obs/themes/night/night.qss")).toBeInTheDocument();
    expect(
      screen.getByText("This managed install kept a rollback snapshot before overwriting existing files."),
    ).toBeInTheDocument();

    const badges = within(screen.getByTestId("detail-badges"));
    expect(badges.getAllByText("OBS Theme").map((badge) => badge.getAttribute("data-badge"))).toEqual(["kind", "readiness"]);
    expect(badges.getByText("Missing installation files")).toHaveClass("badge-tone-danger");
    expect(badges.getByText("Rollback snapshot")).toBeInTheDocument();
    expect(within(screen.getByTestId("detail-facts")).getByText("Rollback snapshot").nextSibling).toHaveTextContent(
      "Available",
    );
  });

  it.each([
    ["a maximum without a minimum", { minOBSVersion: "0.0.0", maxOBSVersion: "27.x" }, "30.1.0", true],
    ["a minimum above the OBS version", { minOBSVersion: "31.0.0", maxOBSVersion: null }, "30.1.0", true],
    ["a range holding the OBS version", { minOBSVersion: "0.0.0", maxOBSVersion: "30.x" }, "30.1.0", false],
    ["no detected OBS version", { minOBSVersion: "0.0.0", maxOBSVersion: "27.x" }, null, false],
  ])("marks %s against the detected OBS", (_name, range, obsVersion, marked) => {
    const ranged = makeCatalogEntry({ id: "ranged", name: "Ranged", category: "", ...range });
    setup({}, payload({ plugins: [ranged], obsDetection: makeDetection({ obsVersion }) }));
    renderAt("ranged");
    const badges = within(screen.getByTestId("detail-badges"));
    if (marked) {
      expect(badges.getByText(`Not for OBS ${obsVersion}`)).toHaveClass("badge-tone-warning");
    } else {
      expect(badges.queryByText(/^Not for OBS/)).toBeNull();
    }
    // Without a category there is no empty kind badge.
    expect(screen.getByTestId("detail-badges").querySelector('[data-badge="kind"]')).toBeNull();
  });

  it("renders outside text as text", () => {
    const hostile = makeCatalogEntry({
      id: "hostile",
      name: "<img src=x onerror=alert(1)>",
      longDescription: "<b>bold</b>",
      installNotes: ["<script>alert(1)</script>"],
    });
    setup({}, payload({ plugins: [hostile] }));
    const { container } = renderAt("hostile");
    expect(screen.getByText("<b>bold</b>")).toBeInTheDocument();
    expect(screen.getByText("<script>alert(1)</script>")).toBeInTheDocument();
    expect(container.querySelector("b, script, img[src=x]")).toBeNull();
    expect(screen.getByText("No screenshots are included in the local catalog for this resource yet.")).toBeInTheDocument();
  });
});
