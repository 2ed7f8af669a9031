import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import { makeInstallResponse } from "../../test/fakeBridge";
import type { InstallResponse } from "../../lib/types";
import type { InstallProgressRecord, LastInstallRequest } from "../../store/installProgress";
import {
  cancelTexts,
  copyableLogs,
  currentInstallStep,
  installPanelSubtitle,
  installPanelTitle,
  installPhase,
  installSourceUrl,
  installStatusSummary,
  installSteps,
  isInstallProgressTerminal,
  isInstallRunning,
  progressBarWidth,
  type InstallPhase,
} from "./installRules";

function record(stage: string, overrides: Partial<InstallProgressRecord> = {}): InstallProgressRecord {
  return {
    pluginId: "tuna",
    stage,
    progress: 40,
    message: `${stage} message`,
    detail: `${stage} detail`,
    terminal: false,
    ...overrides,
  };
}

const reviewPlan = {
  detectedKind: "ambiguous" as const,
  summary: "Two plugin folders were found.",
  nextAction: "Pick one.",
  items: [],
};

describe("installPhase", () => {
  it.each<[string, InstallProgressRecord, InstallResponse | null, InstallPhase]>([
    ["canceled stage", record("canceled", { terminal: true }), null, "cancelled"],
    ["CANCELED reply over any stage", record("downloading"), makeInstallResponse({ success: false, code: "CANCELED" }), "cancelled"],
    ["error stage", record("error", { terminal: true }), null, "failed"],
    ["review stage", record("review", { terminal: true }), null, "review"],
    ["reply with a review plan, stage not review", record("inspecting"), makeInstallResponse({ success: false, reviewPlan }), "review"],
    ["manual stage", record("manual", { terminal: true }), null, "manual"],
    ["completed with a successful reply", record("completed", { terminal: true }), makeInstallResponse(), "success"],
    ["completed before the reply", record("completed", { terminal: true }), null, "installing"],
    ["completed with a failed reply", record("completed", { terminal: true }), makeInstallResponse({ success: false }), "installing"],
    ["preparing", record("preparing"), null, "preparing"],
    ["downloading", record("downloading"), null, "downloading"],
    ["verifying", record("verifying"), null, "downloading"],
    ["extracting", record("extracting"), null, "extracting"],
    ["inspecting", record("inspecting"), null, "extracting"],
    ["installing", record("installing"), null, "installing"],
    ["launching-installer", record("launching-installer"), null, "installing"],
    ["unknown stage", record("unpacking-magic"), null, "installing"],
  ])("%s", (_name, progress, reply, phase) => {
    expect(installPhase(progress, reply)).toBe(phase);
  });
});

describe("installSteps", () => {
  const states = (stage: string) => installSteps(stage).map((step) => step.state[0]).join("");

  it("lists the seven steps in order with their numbers", () => {
    expect(installSteps("preparing").map((step) => `${step.number} ${step.label}`)).toEqual([
      "1 Preparing",
      "2 Downloading",
      "3 Verifying",
      "4 Extracting",
      "5 Inspecting package",
      "6 Installing",
      "7 Launching installer",
    ]);
  });

  it.each([
    ["preparing", 1, "apppppp"],
    ["downloading", 2, "dappppp"],
    ["verifying", 3, "ddapppp"],
    // An archive goes from downloading straight to extracting: verifying shows as done.
    ["extracting", 4, "dddappp"],
    ["inspecting", 5, "ddddapp"],
    ["review", 5, "ddddapp"],
    ["installing", 6, "dddddap"],
    ["completed", 6, "dddddap"],
    ["launching-installer", 7, "dddddda"],
  ])("stage %s is step %i", (stage, step, pattern) => {
    expect(currentInstallStep(stage)).toBe(step);
    expect(states(stage)).toBe(pattern);
  });
});

describe("installStatusSummary", () => {
  const followUpReply = makeInstallResponse({
    message: "Installed Tuna.",
    installedPlugin: makeInstalledRecord({ pluginId: "tuna", verificationStatus: "unverified" }),
  });

  it.each<[string, InstallProgressRecord, InstallResponse | null, [string, string | null, string, string]]>([
    ["running", record("downloading", { progress: 37.4 }), null, ["downloading message", "downloading detail", "37%", "active"]],
    ["running without detail", record("preparing", { detail: null, progress: 4 }), null, ["preparing message", null, "4%", "active"]],
    // Existing files end the install without a final event; the question is the store's, not the banner's.
    ["file conflict after the last event", record("installing", { progress: 72 }), makeInstallResponse({ success: false, code: "FILE_CONFLICT", message: "Would overwrite.", conflicts: ["a"] }), ["installing message", "installing detail", "72%", "active"]],
    ["success", record("completed", { terminal: true, detail: "" }), makeInstallResponse({ message: "Installed Tuna." }), ["Installed successfully", "Installed Tuna.", "Done", "success"]],
    ["success needing follow-up", record("completed", { terminal: true }), followUpReply, ["Follow-up required", "completed detail", "Attention", "warning"]],
    ["failed", record("error", { terminal: true, detail: null }), null, ["Installation failed", "error message", "Failed", "danger"]],
    ["cancelled", record("canceled", { terminal: true, detail: null }), makeInstallResponse({ success: false, code: "CANCELED", message: "Stopped." }), ["Installation canceled", "Stopped.", "Canceled", "warning"]],
    ["review", record("review", { terminal: true }), makeInstallResponse({ success: false, reviewPlan }), ["Review required", "Two plugin folders were found.", "Review", "warning"]],
    ["manual, installer started", record("manual", { terminal: true, detail: null }), makeInstallResponse({ installerStarted: true }), ["Waiting for installer to complete", "Complete the installer in the external window to continue.", "Waiting", "warning"]],
    ["manual, installer not started", record("manual", { terminal: true, detail: null }), null, ["Installer ready to open", "Open the downloaded installer to continue.", "Ready", "warning"]],
  ])("%s", (_name, progress, reply, [statusLine, detail, percentLabel, tone]) => {
    expect(installStatusSummary("  Tuna  ", progress, reply)).toEqual({
      label: "Tuna",
      statusLine,
      detail,
      percentLabel,
      tone,
    });
  });

  it("names the install generically without a plugin name", () => {
    expect(installStatusSummary("   ", record("preparing"), null).label).toBe("Plugin installation");
  });
});

describe("running and terminal", () => {
  const request: LastInstallRequest = { pluginId: "tuna", options: {} };
  const conflict = makeInstallResponse({ success: false, code: "FILE_CONFLICT", message: "Would overwrite.", conflicts: ["a"] });
  const refused = makeInstallResponse({ success: false, code: "UNSUPPORTED_OS", message: "No package." });

  it.each<[string, InstallProgressRecord, InstallResponse | null, LastInstallRequest | null, boolean, boolean]>([
    // name, record, reply, request, running, terminal
    ["page-made preparing record", record("preparing", { terminal: undefined }), null, request, true, false],
    ["downloading", record("downloading"), null, request, true, false],
    ["completed before its reply", record("completed", { terminal: true }), null, request, false, true],
    ["terminal flag on a running stage", record("installing", { terminal: true }), null, request, false, true],
    ["error stage without the flag", record("error", { terminal: null }), null, request, false, true],
    ["refusal without a final event", record("preparing"), refused, request, false, false],
    ["conflict without a final event", record("installing"), conflict, request, false, false],
    ["conflict reply of another plugin's request", record("installing"), conflict, { pluginId: "move", options: {} }, true, false],
  ])("%s", (_name, progress, reply, req, running, terminal) => {
    expect(isInstallRunning(progress, reply, req)).toBe(running);
    expect(isInstallProgressTerminal(progress)).toBe(terminal);
  });
});

describe("progressBarWidth", () => {
  it.each([
    [2, false, 6],
    [40, false, 40],
    [2, true, 100],
    [140, false, 100],
  ])("progress %i (terminal %s) draws %i%%", (progress, terminal, width) => {
    expect(progressBarWidth(record("downloading", { progress }), terminal)).toBe(width);
  });
});

describe("panel texts", () => {
  const plugin = makeCatalogEntry({ id: "tuna", name: "Tuna", version: "1.9.0" });
  const theme = makeCatalogEntry({ id: "dark", name: "Dark", resourceType: "theme", resourceInstallType: "manual_guide" });
  const script = makeCatalogEntry({ id: "clock", name: "Clock", category: "Scripts" });
  const followUp = makeInstallResponse({ installedPlugin: makeInstalledRecord({ status: "manual-step" }) });

  it.each<[InstallPhase, typeof plugin | null, InstallResponse | null, string]>([
    ["failed", plugin, null, "Installation failed"],
    ["cancelled", plugin, null, "Installation canceled"],
    ["review", plugin, null, "Review required"],
    ["review", theme, null, "Theme review required"],
    ["manual", plugin, makeInstallResponse({ installerStarted: true }), "Waiting for installer to complete"],
    ["manual", plugin, makeInstallResponse({ installerStarted: false }), "Installer downloaded"],
    ["success", script, makeInstallResponse(), "OBS Script Installed"],
    ["success", plugin, makeInstallResponse({ selectedAssetName: "clock.LUA" }), "OBS Script Installed"],
    ["success", plugin, followUp, "Install completed with follow-up required"],
    ["success", theme, followUp, "Theme copied with follow-up required"],
    ["success", plugin, makeInstallResponse(), "Installation completed"],
    ["success", theme, makeInstallResponse(), "Theme installed"],
    ["downloading", plugin, null, "Installing plugin"],
    ["preparing", theme, null, "Installing theme"],
    ["installing", null, null, "Installing plugin"],
  ])("%s of %j reads its title", (phase, entry, reply, title) => {
    expect(installPanelTitle(phase, entry, reply)).toBe(title);
  });

  it("subtitles the entry with its kind and version, or says it is preparing", () => {
    expect(installPanelSubtitle(plugin, null)).toBe("Tuna • OBS Plugin • v1.9.0");
    expect(installPanelSubtitle(theme, null)).toBe("Dark • OBS Theme • v1.0.0");
    expect(installPanelSubtitle(null, null)).toBe("Preparing installation");
  });

  it.each<[InstallPhase, string, string]>([
    ["preparing", "Cancel download", "This will stop the current download, remove any partial file, and return the plugin to a retryable state."],
    ["downloading", "Cancel download", "This will stop the current download, remove any partial file, and return the plugin to a retryable state."],
    ["extracting", "Stop install safely", "This will stop the install after the current step, clean temporary files where possible, and leave the plugin ready to retry."],
    ["installing", "Stop install safely", "This will stop the install after the current step, clean temporary files where possible, and leave the plugin ready to retry."],
  ])("cancel in %s", (phase, label, description) => {
    expect(cancelTexts(phase)).toEqual({ label, description });
  });

  it("copies the message and the detail that exist", () => {
    expect(copyableLogs(record("error", { message: "Failed", detail: "disk full" }))).toBe("Failed\n\ndisk full");
    expect(copyableLogs(record("error", { message: "Failed", detail: null }))).toBe("Failed");
    expect(copyableLogs(record("error", { message: " ", detail: "" }))).toBeNull();
  });

  it("sends the source link to the reply's release first, then the entry's pages", () => {
    const entry = makeCatalogEntry({
      githubReleaseUrl: null,
      manualInstallUrl: "",
      sourceUrl: "https://example.test/source",
      homepageUrl: "https://example.test/home",
    });
    expect(installSourceUrl(entry, makeInstallResponse({ githubReleaseUrl: "https://example.test/rel" }))).toBe(
      "https://example.test/rel",
    );
    expect(installSourceUrl(entry, null)).toBe("https://example.test/source");
    expect(installSourceUrl(makeCatalogEntry({ homepageUrl: "" }), null)).toBeNull();
    expect(installSourceUrl(null, makeInstallResponse({ githubReleaseUrl: "https://example.test/rel" }))).toBeNull();
  });
});
