import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../test/catalogFixtures";
import { defaultSettings, installScriptedBridge, makeBootstrapPayload, makeDetection } from "../test/fakeBridge";

vi.mock("posthog-js", () => ({
  default: { init: vi.fn(), identify: vi.fn(), register: vi.fn(), capture: vi.fn() },
}));

const KEY = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const HOST = "https://us.i.posthog.com";
const NOW = "2025-06-01T08:30:00.250Z";

/** A fresh page life: the analytics module loaded anew with the given project key. */
async function loadAnalytics(key: string) {
  vi.stubEnv("VITE_POSTHOG_PROJECT_KEY", key);
  vi.resetModules();
  const analytics = await import("./analytics");
  const posthog = (await import("posthog-js")).default as unknown as Record<
    "init" | "identify" | "register" | "capture",
    ReturnType<typeof vi.fn>
  >;
  return { analytics, posthog };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const settleTwice = async () => {
  await settle();
  await settle();
};

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("app_install_id", "install-id-1");
  vi.useFakeTimers({ now: new Date(NOW), toFake: ["Date"] });
  Object.defineProperty(navigator, "platform", { value: "MacIntel", configurable: true });
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(async () => {
  await settleTwice();
  vi.useRealTimers();
  vi.unstubAllEnvs();
  delete (navigator as { userAgentData?: unknown }).userAgentData;
});

const common = {
  app_version: "1.1.5",
  platform: "MacIntel",
  environment: "desktop",
  install_id: "install-id-1",
};

describe("desktop path", () => {
  it("sends $identify once at load, then each event with the exact request", async () => {
    const bridge = installScriptedBridge();
    const { analytics } = await loadAnalytics(KEY);
    await settleTwice();
    expect(bridge.analyticsRequests()).toEqual([
      {
        apiKey: KEY,
        apiHost: HOST,
        eventName: "$identify",
        distinctId: "install-id-1",
        timestamp: NOW,
        personProfiles: "always",
        properties: {
          distinct_id: "install-id-1",
          $anon_distinct_id: "install-id-1",
          $set: { ...common, analytics_identity_type: "install" },
          ...common,
        },
      },
    ]);

    analytics.trackEvent("plugin_search", { query: "move", platform: "Windows", queryLength: 4 });
    analytics.trackEvent("plugin_view", { pluginId: "tuna" });
    expect(bridge.analyticsRequests()).toHaveLength(1);
    await settleTwice();
    const [, search, view] = bridge.analyticsRequests();
    expect(search).toEqual({
      apiKey: KEY,
      apiHost: HOST,
      eventName: "plugin_search",
      distinctId: "install-id-1",
      timestamp: NOW,
      personProfiles: "always",
      properties: { query: "move", queryLength: 4, distinct_id: "install-id-1", ...common },
    });
    expect(view.eventName).toBe("plugin_view");
    expect(bridge.analyticsRequests()).toHaveLength(3);
    expect(bridge.invoke.mock.calls.every(([command]) => command === "capture_analytics_event")).toBe(true);
  });

  it("with the placeholder key warns at load, never identifies, and still forwards events", async () => {
    const bridge = installScriptedBridge();
    const { analytics } = await loadAnalytics("POSTHOG_PROJECT_KEY");
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[analytics\] PostHog is disabled\./));
    expect(String(warn.mock.calls[0][0])).toContain("VITE_POSTHOG_PROJECT_KEY");
    analytics.trackEvent("app_open", { setupCompleted: false });
    await settleTwice();
    expect(bridge.analyticsRequests()).toEqual([
      expect.objectContaining({ apiKey: "POSTHOG_PROJECT_KEY", eventName: "app_open" }),
    ]);
  });

  it("a failed $identify drops its event and is tried again by the next one", async () => {
    const bridge = installScriptedBridge();
    let identifyFails = true;
    bridge.handle("capture_analytics_event", ({ request }) => {
      const name = (request as { eventName: string }).eventName;
      return name === "$identify" && identifyFails ? Promise.reject("analytics host unreachable") : null;
    });
    const { analytics } = await loadAnalytics(KEY);
    await settleTwice();
    analytics.trackEvent("first");
    await settleTwice();
    expect(bridge.analyticsRequests().map((request) => request.eventName)).toEqual(["$identify", "$identify"]);
    expect(warn).toHaveBeenCalledWith("[analytics] desktop bridge capture failed", "analytics host unreachable");

    identifyFails = false;
    analytics.trackEvent("second");
    await settleTwice();
    expect(bridge.analyticsRequests().map((request) => request.eventName)).toEqual([
      "$identify",
      "$identify",
      "$identify",
      "second",
    ]);
  });

  it("a rejected event only writes a console warning", async () => {
    const bridge = installScriptedBridge({ capture_analytics_event: () => Promise.reject("503 from capture") });
    const { analytics } = await loadAnalytics("");
    analytics.trackEvent("update_check", { status: "failed" });
    await settleTwice();
    expect(bridge.analyticsRequests()).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith("[analytics] desktop bridge capture failed", "503 from capture");
  });

  it("sends app_open only once per page life", async () => {
    const bridge = installScriptedBridge();
    const { analytics } = await loadAnalytics("");
    analytics.trackAppOpen({ setupCompleted: true });
    analytics.trackAppOpen({ setupCompleted: false });
    await settleTwice();
    expect(bridge.analyticsRequests().map((request) => request.eventName)).toEqual(["app_open"]);
  });
});

describe("web path", () => {
  const webCommon = { ...common, environment: "web" };

  it("sets up posthog-js once, identifies the install and captures with the common properties", async () => {
    const { analytics, posthog } = await loadAnalytics(KEY);
    await settleTwice();
    analytics.trackEvent("plugin_view", { pluginId: "tuna", environment: "desktop" });
    analytics.trackEvent("plugin_view", { pluginId: "move" });
    await settleTwice();
    expect(posthog.init).toHaveBeenCalledTimes(1);
    expect(posthog.init).toHaveBeenCalledWith(KEY, {
      api_host: HOST,
      capture_pageview: true,
      autocapture: true,
      persistence: "localStorage",
      request_batching: false,
      api_transport: "fetch",
      person_profiles: "always",
    });
    expect(posthog.identify).toHaveBeenCalledWith("install-id-1");
    expect(posthog.register).toHaveBeenCalledWith({ ...webCommon, analytics_identity_type: "install" });
    expect(posthog.capture.mock.calls).toEqual([
      ["plugin_view", { pluginId: "tuna", ...webCommon }],
      ["plugin_view", { pluginId: "move", ...webCommon }],
    ]);
  });

  it("drops events when analytics is disabled or the library failed to set up", async () => {
    const disabled = await loadAnalytics("");
    disabled.analytics.trackEvent("plugin_view");
    await settleTwice();
    expect(disabled.posthog.init).not.toHaveBeenCalled();
    expect(disabled.posthog.capture).not.toHaveBeenCalled();

    const broken = await loadAnalytics(KEY);
    broken.posthog.init.mockImplementation(() => {
      throw new Error("blocked");
    });
    await settleTwice();
    broken.analytics.trackEvent("plugin_view");
    await settleTwice();
    expect(broken.posthog.capture).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("setup failed"), expect.any(Error));
  });

  it("prefers the user-agent data's platform", async () => {
    Object.defineProperty(navigator, "userAgentData", { value: { platform: "macOS" }, configurable: true });
    const { analytics } = await loadAnalytics("");
    expect(analytics.browserPlatform()).toBe("macOS");
  });
});

describe("install id", () => {
  it("reuses a stored id and replaces an empty one", async () => {
    const { analytics } = await loadAnalytics("");
    expect(analytics.getInstallId()).toBe("install-id-1");
    localStorage.setItem("app_install_id", "");
    const made = analytics.getInstallId();
    expect(made).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(localStorage.getItem("app_install_id")).toBe(made);
    expect(analytics.getInstallId()).toBe(made);
  });

  it("without a random UUID source uses the time-based form", async () => {
    localStorage.clear();
    vi.stubGlobal("crypto", {});
    try {
      const { analytics } = await loadAnalytics("");
      expect(analytics.getInstallId()).toMatch(/^install-[0-9a-z]+-[0-9a-z]{1,10}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("keeps one id for the page life when storage throws", async () => {
    const { analytics } = await loadAnalytics("");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const first = analytics.getInstallId();
    expect(first).not.toBe("install-id-1");
    expect(analytics.getInstallId()).toBe(first);
  });
});

describe("event properties", () => {
  const withDetection = (overrides: Parameters<typeof makeDetection>[0]) =>
    makeBootstrapPayload({ obsDetection: makeDetection(overrides) });

  const versions = [
    { name: "detection version", bootstrap: withDetection({ obsVersion: "31.0.2" }), expected: "31.0.2" },
    {
      name: "message with OBS Studio v30.1",
      bootstrap: withDetection({ obsVersion: null, message: "Found OBS Studio v30.1 in /Applications." }),
      expected: "30.1",
    },
    { name: "message with obs 29", bootstrap: withDetection({ obsVersion: null, message: "obs 29 found" }), expected: "29" },
    { name: "message without a version", bootstrap: withDetection({ obsVersion: null, message: "OBS was found." }), expected: "unknown" },
    { name: "no bootstrap", bootstrap: null, expected: "unknown" },
  ];

  it.each(versions)("detectedObsVersion: $name", async ({ bootstrap, expected }) => {
    const { analytics } = await loadAnalytics("");
    expect(analytics.detectedObsVersion(bootstrap)).toBe(expected);
  });

  it("base properties", async () => {
    const { analytics } = await loadAnalytics("");
    expect(analytics.baseEventProperties(null)).toEqual({ obsVersion: "unknown", appVersion: "unknown", obsConfigured: false });
    const bootstrap = makeBootstrapPayload({
      currentVersion: "1.1.6",
      settings: { ...defaultSettings, obsPath: "/Applications/OBS.app" },
    });
    expect(analytics.baseEventProperties(bootstrap)).toEqual({ obsVersion: "30.2.0", appVersion: "1.1.6", obsConfigured: true });
  });

  it("plugin properties fall back to the record and then to 'unknown'", async () => {
    const { analytics } = await loadAnalytics("");
    const entry = makeCatalogEntry({ id: "tuna", name: "Tuna", version: "2.0.0", category: "Music", author: "univrsal" });
    const external = makeInstalledRecord({ pluginId: "tuna", installedVersion: "1.0.0", managed: false });
    expect(analytics.pluginEventProperties(entry, null, external, { pluginName: "Override" })).toEqual({
      obsVersion: "unknown",
      appVersion: "unknown",
      obsConfigured: false,
      pluginId: "tuna",
      pluginName: "Override",
      pluginVersion: "2.0.0",
      pluginCategory: "Music",
      pluginAuthor: "univrsal",
      installState: "external",
    });
    expect(analytics.pluginEventProperties(undefined, null, external)).toMatchObject({
      pluginId: "tuna",
      pluginName: "unknown",
      pluginVersion: "1.0.0",
      pluginCategory: "unknown",
      pluginAuthor: "unknown",
      installState: "external",
    });
    expect(analytics.pluginEventProperties(undefined, null, undefined)).toMatchObject({
      pluginId: "unknown",
      pluginVersion: "unknown",
      installState: "not-installed",
    });
    expect(
      analytics.pluginEventProperties(entry, null, makeInstalledRecord({ pluginId: "tuna", managed: true })).installState,
    ).toBe("managed");
  });
});
