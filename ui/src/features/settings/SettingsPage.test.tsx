import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { updateProgressView, updateStatusText } from "./settingsView";
import { keyboardShortcuts } from "./keyboardShortcuts";
import type { AppSettings } from "../../lib/types";
import { appStore } from "../../store";
import { configuredSettings, deferred, makeAppUpdateSnapshot, makeBootstrapPayload, makeDetection } from "../../test/fakeBridge";
import { loadStore, renderScreen, settle, spyToasts } from "../../test/screenTestSupport";
import { SettingsPage } from "./SettingsPage";

const settings: AppSettings = configuredSettings;
const bootstrap = makeBootstrapPayload({
  settings,
  obsDetection: makeDetection({ installTargetLabel: "User plugins", installTargetPath: "/Users/me/obs/plugins" }),
});

const switchFor = (name: string) => screen.getByRole("switch", { name });

describe("settings view texts", () => {
  it.each([
    ["idle", "Not checked yet"],
    ["update-available", "update available"],
    ["ready-to-restart", "ready to restart"],
    ["no-update", "no update"],
  ])("status %s reads %s", (status, text) => {
    expect(updateStatusText(status)).toBe(text);
  });

  it.each([
    { percent: 37.6, text: "38%", width: 37.6 },
    { percent: 3, text: "3%", width: 10 },
    { percent: 140, text: "140%", width: 100 },
    { percent: null, text: "Working...", width: 10 },
  ])("progress $percent → $text at $width%", ({ percent, text, width }) => {
    const view = updateProgressView({ stage: "progress", downloadedBytes: 1, totalBytes: null, progressPercent: percent, message: "Downloading" });
    expect(view).toEqual({ message: "Downloading", percentText: text, barWidth: width });
  });
});

describe("SettingsPage", () => {
  let toasts: ReturnType<typeof spyToasts>;

  beforeEach(() => {
    toasts = spyToasts();
  });

  it("lists the keyboard shortcuts and the fixed texts", async () => {
    await loadStore(bootstrap);
    renderScreen(<SettingsPage />, "/settings");
    expect(screen.getAllByTestId("shortcut-row")).toHaveLength(keyboardShortcuts.length);
    expect(screen.getByText("Kestrova is a third-party tool and is not affiliated with or endorsed by the OBS Project.")).toBeInTheDocument();
    expect(screen.getByText("Current app version: v1.1.5")).toBeInTheDocument();
    expect(screen.getByTestId("settings-plugin-target")).toHaveTextContent("User plugins: /Users/me/obs/plugins");
    expect(screen.getByTestId("update-fact-status")).toHaveTextContent("Not checked yet");
    expect(screen.getByTestId("update-fact-channel")).toHaveTextContent("stable");
  });

  it("saves a change at once, marks the controls inactive meanwhile (the focus stays) and restores them when saving fails", async () => {
    const save = deferred<AppSettings>();
    const bridge = await loadStore(bootstrap, { save_app_settings: () => save.promise });
    renderScreen(<SettingsPage />, "/settings");

    await userEvent.click(switchFor("Minimize to System Tray"));
    expect(bridge.callsOf("save_app_settings")).toEqual([{ settings: { ...settings, minimizeToTray: true } }]);
    expect(switchFor("Minimize to System Tray")).toHaveAttribute("aria-checked", "true");
    expect(switchFor("Minimize to System Tray")).toHaveFocus();
    expect(switchFor("Beta updates")).toHaveAttribute("aria-disabled", "true");
    expect(screen.getByRole("button", { name: "Light" })).toHaveAttribute("aria-disabled", "true");
    expect(screen.getByTestId("reset-app-data")).toHaveAttribute("aria-disabled", "true");
    // A press meanwhile asks for nothing.
    await userEvent.click(switchFor("Beta updates"));
    await userEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(bridge.callsOf("save_app_settings")).toHaveLength(1);
    expect(switchFor("Minimize to System Tray")).not.toBeDisabled();

    await act(async () => {
      save.reject("disk full");
      await settle();
    });
    expect(switchFor("Minimize to System Tray")).toHaveAttribute("aria-checked", "false");
    expect(switchFor("Beta updates")).not.toHaveAttribute("aria-disabled");
    expect(toasts.error).toHaveBeenCalledWith("disk full");
  });

  it.each([
    { name: "theme tile System", act: () => userEvent.click(screen.getByRole("button", { name: "System" })), patch: { theme: "system" } },
    {
      name: "language",
      act: () => userEvent.selectOptions(screen.getByRole("combobox", { name: "Interface Language" }), "日本語"),
      patch: { language: "日本語" },
    },
    {
      name: "notification check box",
      act: () => userEvent.click(screen.getByRole("checkbox", { name: "Kestrova product and developer news" })),
      patch: { developerNews: true },
    },
    { name: "developer mode", act: () => userEvent.click(switchFor("Enable Developer Mode")), patch: { developerMode: true } },
  ])("the $name control saves its key", async ({ act: change, patch }) => {
    const bridge = await loadStore(bootstrap, { save_app_settings: (args) => args.settings });
    renderScreen(<SettingsPage />, "/settings");
    await change();
    expect(bridge.callsOf("save_app_settings")).toEqual([{ settings: { ...settings, ...patch } }]);
  });

  it("the global scope saves and then detects OBS again", async () => {
    const bridge = await loadStore(bootstrap, {
      save_app_settings: (args) => args.settings,
      detect_obs: () =>
        makeDetection({ storedPath: "/Applications/OBS.app", installTargetLabel: "All users", installTargetPath: "/Library/obs/plugins" }),
    });
    renderScreen(<SettingsPage />, "/settings");
    await userEvent.click(screen.getByRole("button", { name: "Global (All Users)" }));
    await waitFor(() => expect(bridge.commands()).toEqual(["save_app_settings", "detect_obs"]));
    await waitFor(() => expect(screen.getByTestId("settings-plugin-target")).toHaveTextContent("All users: /Library/obs/plugins"));
    expect(screen.getByRole("button", { name: "Global (All Users)" })).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    { status: "update-available", offered: ["Update now"] },
    { status: "ready-to-restart", offered: ["Restart to finish updating"] },
    { status: "update-required", offered: [] },
    { status: "no-update", offered: [] },
  ])("in status $status the page offers $offered", async ({ status, offered }) => {
    await loadStore(bootstrap);
    act(() =>
      appStore.setState({
        appUpdateStatus: status,
        appUpdate: makeAppUpdateSnapshot({
          latestVersion: "1.2.0",
          minimumSupportedVersion: "1.0.0",
          selectedAssetName: "Kestrova.app.tar.gz",
          message: "A new build is out.",
        }),
      }),
    );
    renderScreen(<SettingsPage />, "/settings");
    for (const label of ["Update now", "Restart to finish updating"]) {
      expect(Boolean(screen.queryByRole("button", { name: label }))).toBe(offered.includes(label));
    }
    const details = screen.getByTestId("settings-update-details");
    expect(details).toHaveTextContent("Latest release: v1.2.0 • minimum supported: v1.0.0");
    expect(details).toHaveTextContent("Selected asset: Kestrova.app.tar.gz");
  });

  it("Check for updates runs a forced check and is disabled while it runs", async () => {
    const check = deferred<unknown>();
    const bridge = await loadStore(bootstrap, { check_app_update: () => check.promise });
    renderScreen(<SettingsPage />, "/settings");
    await userEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(screen.getByRole("button", { name: "Check for updates" })).toHaveAttribute("aria-disabled", "true");
    await act(async () => {
      check.resolve(makeAppUpdateSnapshot());
      await settle();
    });
    expect(bridge.callsOf("check_app_update")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Check for updates" })).not.toHaveAttribute("aria-disabled");
    expect(toasts.success).toHaveBeenCalledWith("You are already on the latest desktop app build.");
  });

  it("Reset App Data asks first, resets and closes; Keep Data closes without resetting", async () => {
    const bridge = await loadStore(bootstrap, {
      reset_app_state: () => ({ message: "Local data reset.", path: null, count: null }),
    });
    renderScreen(<SettingsPage />, "/settings");

    await userEvent.click(screen.getByTestId("reset-app-data"));
    await userEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Keep Data" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.callsOf("reset_app_state")).toEqual([]);

    await userEvent.click(screen.getByTestId("reset-app-data"));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("Reset local app data?")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Reset App Data" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(bridge.commands()).toEqual(["reset_app_state", "bootstrap"]);
    expect(toasts.success).toHaveBeenCalledWith("Local data reset.");
  });

  it("the support buttons open the support screen", async () => {
    await loadStore(bootstrap);
    renderScreen(<SettingsPage />, "/settings");
    await userEvent.click(screen.getByRole("button", { name: "Open support center" }));
    expect(screen.getByTestId("location")).toHaveTextContent("/feedback");
  });
});
