import { describe, expect, it, vi } from "vitest";
import { defaultSettings, installFakeBridge } from "../test/fakeBridge";
import {
  APP_UPDATE_PROGRESS_EVENT,
  INSTALL_PROGRESS_EVENT,
  appEnvironment,
  desktopApi,
  isDesktopShell,
  takeStartupBootstrap,
  toErrorMessage,
} from "./desktopApi";
import type { BridgeEventEnvelope } from "./desktopApi";

describe("toErrorMessage", () => {
  const fallback = "Could not save the OBS folder.";
  const cases: Array<{ name: string; value: unknown; expected: string }> = [
    { name: "plain string", value: "Disk is full", expected: "Disk is full" },
    { name: "string keeps surrounding spaces", value: "  Disk is full  ", expected: "  Disk is full  " },
    { name: "empty string", value: "", expected: fallback },
    { name: "blank string", value: " \t\n ", expected: fallback },
    { name: "Error instance", value: new Error("Permission denied"), expected: "Permission denied" },
    { name: "object with message", value: { message: "Bad path" }, expected: "Bad path" },
    { name: "message keeps spaces", value: { message: " Bad path " }, expected: " Bad path " },
    { name: "empty message", value: { message: "" }, expected: fallback },
    { name: "blank message", value: { message: "   " }, expected: fallback },
    { name: "message not a string", value: { message: 42 }, expected: fallback },
    { name: "object without message", value: { error: "x" }, expected: fallback },
    { name: "Error without message", value: new Error(""), expected: fallback },
    { name: "null", value: null, expected: fallback },
    { name: "undefined", value: undefined, expected: fallback },
    { name: "number", value: 500, expected: fallback },
  ];

  it.each(cases)("$name", ({ value, expected }) => {
    expect(toErrorMessage(value, fallback)).toBe(expected);
  });
});

describe("desktopApi commands", () => {
  type Call = { method: string; run: () => Promise<unknown>; command: string; args: Record<string, unknown> };
  const request = { pluginId: "tuna", packageId: "tuna-macos", overwrite: true };
  const support = {
    kind: "general-feedback",
    email: "user@example.com",
    message: "Hello",
    appVersion: "1.1.5",
    installId: "id-1",
    platform: "macos",
  };
  const analytics = { apiKey: "k", apiHost: "http://127.0.0.1:1", eventName: "app_open", distinctId: "d" };

  const calls: Call[] = [
    { method: "bootstrap", run: () => desktopApi.bootstrap(), command: "bootstrap", args: {} },
    { method: "detectObs", run: () => desktopApi.detectObs(), command: "detect_obs", args: {} },
    { method: "chooseObsDirectory", run: () => desktopApi.chooseObsDirectory(), command: "choose_obs_directory", args: {} },
    { method: "saveObsPath", run: () => desktopApi.saveObsPath("/Applications/OBS.app"), command: "save_obs_path", args: { path: "/Applications/OBS.app" } },
    { method: "saveAppSettings", run: () => desktopApi.saveAppSettings(defaultSettings), command: "save_app_settings", args: { settings: defaultSettings } },
    { method: "installPlugin", run: () => desktopApi.installPlugin(request), command: "install_plugin", args: { request } },
    { method: "cancelPluginInstall", run: () => desktopApi.cancelPluginInstall("tuna"), command: "cancel_plugin_install", args: { pluginId: "tuna" } },
    { method: "getGitHubReleaseInfo", run: () => desktopApi.getGitHubReleaseInfo("tuna"), command: "get_github_release_info", args: { pluginId: "tuna" } },
    { method: "uninstallPlugin", run: () => desktopApi.uninstallPlugin("tuna"), command: "uninstall_plugin", args: { pluginId: "tuna" } },
    { method: "adoptInstallation", run: () => desktopApi.adoptInstallation("tuna"), command: "adopt_installation", args: { pluginId: "tuna" } },
    { method: "openExternal", run: () => desktopApi.openExternal("https://example.com"), command: "open_external", args: { url: "https://example.com" } },
    { method: "openLocalPath", run: () => desktopApi.openLocalPath("/tmp/a.pkg"), command: "open_local_path", args: { path: "/tmp/a.pkg" } },
    { method: "revealPath", run: () => desktopApi.revealPath("/tmp"), command: "reveal_path", args: { path: "/tmp" } },
    { method: "clearAppCache", run: () => desktopApi.clearAppCache(), command: "clear_app_cache", args: {} },
    { method: "exportLogs", run: () => desktopApi.exportLogs(), command: "export_logs", args: {} },
    { method: "resetAppState", run: () => desktopApi.resetAppState(), command: "reset_app_state", args: {} },
    { method: "checkAppUpdate", run: () => desktopApi.checkAppUpdate(), command: "check_app_update", args: {} },
    { method: "downloadAppUpdate", run: () => desktopApi.downloadAppUpdate(), command: "download_app_update", args: {} },
    { method: "cancelAppUpdateDownload", run: () => desktopApi.cancelAppUpdateDownload(), command: "cancel_app_update_download", args: {} },
    { method: "installAppUpdate", run: () => desktopApi.installAppUpdate(), command: "install_app_update", args: {} },
    { method: "submitSupportRequest", run: () => desktopApi.submitSupportRequest(support), command: "submit_support_request", args: { request: support } },
    { method: "captureAnalyticsEvent", run: () => desktopApi.captureAnalyticsEvent(analytics), command: "capture_analytics_event", args: { request: analytics } },
  ];

  it("has one method per command plus the two subscriptions", () => {
    const methods = Object.keys(desktopApi).sort();
    expect(methods).toEqual([...calls.map((c) => c.method), "onAppUpdateProgress", "onInstallProgress"].sort());
  });

  it.each(calls)("$method calls $command with its arguments and resolves with the reply", async ({ run, command, args }) => {
    const bridge = installFakeBridge();
    const reply = { answer: command };
    bridge.invoke.mockResolvedValueOnce(reply);

    await expect(run()).resolves.toBe(reply);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith(command, args);
  });

  it("leaves members whose value is undefined out of request records, keeping nulls", async () => {
    const bridge = installFakeBridge();
    await desktopApi.installPlugin({
      pluginId: "tuna",
      packageId: undefined,
      overwrite: null,
      githubAssetName: undefined,
      githubAssetUrl: "https://example.com/tuna.zip",
    });
    const [, args] = bridge.invoke.mock.calls[0];
    expect(args).toEqual({ request: { pluginId: "tuna", overwrite: null, githubAssetUrl: "https://example.com/tuna.zip" } });
    expect(Object.keys(args.request as object)).not.toContain("packageId");
    expect(Object.keys(args.request as object)).not.toContain("githubAssetName");

    await desktopApi.submitSupportRequest({
      kind: "plugin-request",
      email: "user@example.com",
      subject: undefined,
      message: "Please add it",
      pluginUrl: undefined,
      obsVersion: "30.2.0",
      appVersion: "1.1.5",
      installId: "id",
      platform: "macos",
    });
    const [, supportArgs] = bridge.invoke.mock.calls[1];
    expect(Object.keys(supportArgs.request as object)).toEqual([
      "kind",
      "email",
      "message",
      "obsVersion",
      "appVersion",
      "installId",
      "platform",
    ]);
  });

  it("rejects with the back end's error text unchanged", async () => {
    const bridge = installFakeBridge();
    bridge.invoke.mockRejectedValueOnce("OBS Studio could not be found at that path.");
    await expect(desktopApi.saveObsPath("/nowhere")).rejects.toBe("OBS Studio could not be found at that path.");
  });

  it("turns a bridge that throws synchronously into a rejection", async () => {
    const bridge = installFakeBridge();
    bridge.invoke.mockImplementationOnce(() => {
      throw new Error("bridge exploded");
    });
    await expect(desktopApi.exportLogs()).rejects.toThrow("bridge exploded");
  });
});

describe("desktopApi events", () => {
  const subscriptions = [
    { name: "onInstallProgress", subscribe: desktopApi.onInstallProgress, event: INSTALL_PROGRESS_EVENT },
    { name: "onAppUpdateProgress", subscribe: desktopApi.onAppUpdateProgress, event: APP_UPDATE_PROGRESS_EVENT },
  ] as const;

  it.each(subscriptions)("$name listens to $event and hands only the payload on", async ({ subscribe, event }) => {
    const bridge = installFakeBridge();
    const unlisten = vi.fn();
    let deliver: ((envelope: BridgeEventEnvelope) => void) | undefined;
    bridge.listen.mockImplementationOnce((_event, handler) => {
      deliver = handler;
      return Promise.resolve(unlisten);
    });
    const listener = vi.fn();

    const stop = await subscribe(listener);
    expect(bridge.listen).toHaveBeenCalledWith(event, expect.any(Function));

    const payload = { stage: "downloading", message: "Downloading", downloadedBytes: 10 };
    deliver?.({ event, payload });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledWith(payload);

    stop();
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("uses the two event names of the back end", () => {
    expect(INSTALL_PROGRESS_EVENT).toBe("install-progress");
    expect(APP_UPDATE_PROGRESS_EVENT).toBe("app-update-progress");
  });
});

describe("outside the desktop window", () => {
  it("reports the web mode", () => {
    expect(isDesktopShell()).toBe(false);
    expect(appEnvironment()).toBe("web");
    installFakeBridge();
    expect(isDesktopShell()).toBe(true);
    expect(appEnvironment()).toBe("desktop");
  });

  it("rejects every command and subscription at once with an Error", async () => {
    await expect(desktopApi.bootstrap()).rejects.toBeInstanceOf(Error);
    await expect(desktopApi.installPlugin({ pluginId: "tuna" })).rejects.toBeInstanceOf(Error);
    await expect(desktopApi.onInstallProgress(() => {})).rejects.toBeInstanceOf(Error);
    const message = await desktopApi.bootstrap().catch((error: unknown) => toErrorMessage(error, "fallback"));
    expect(message).not.toBe("fallback");
  });
});

describe("takeStartupBootstrap", () => {
  const early = { plugins: [] };
  const cases: Array<{ name: string; bridge: "none" | "without" | "with"; first: unknown }> = [
    { name: "outside the desktop window", bridge: "none", first: undefined },
    { name: "a bridge that asked for nothing early", bridge: "without", first: undefined },
    { name: "a bridge holding the early reply", bridge: "with", first: early },
  ];

  it.each(cases)("$name", async ({ bridge, first }) => {
    if (bridge !== "none") {
      const fake = installFakeBridge();
      if (bridge === "with") {
        let reply: Promise<unknown> | undefined = Promise.resolve(early);
        Object.assign(fake, {
          takeStartupBootstrap: () => {
            const taken = reply;
            reply = undefined;
            return taken;
          },
        });
      }
    }
    const taken = takeStartupBootstrap();
    expect(taken === undefined ? undefined : await taken).toBe(first);
    // Taken once: afterwards there is nothing left, and nothing was invoked.
    expect(takeStartupBootstrap()).toBeUndefined();
    if (bridge !== "none") {
      expect((window.kestrova as unknown as ReturnType<typeof installFakeBridge>).invoke).not.toHaveBeenCalled();
    }
  });
});
