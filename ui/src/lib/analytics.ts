// Usage events. Inside the desktop window each event goes to the back end's
// `capture_analytics_event`, which posts it to the analytics service; in an
// ordinary browser the page sends it itself through posthog-js. Sending never
// blocks or fails the action that reports the event.

import type { PostHog } from "posthog-js";
import { APP_VERSION } from "./appInfo";
import { appEnvironment, desktopApi, isDesktopShell } from "./desktopApi";
import type { AnalyticsEventRequest, BootstrapPayload, InstalledPluginRecord, PluginCatalogEntry } from "./types";

export const INSTALL_ID_KEY = "app_install_id";

/** Build variable that carries the analytics project key. */
export const ANALYTICS_KEY_VARIABLE = "VITE_POSTHOG_PROJECT_KEY";
/** Build variable that may point the ingestion origin elsewhere (a local service in tests). */
export const ANALYTICS_HOST_VARIABLE = "VITE_POSTHOG_API_HOST";
export const ANALYTICS_KEY_PLACEHOLDER = "POSTHOG_PROJECT_KEY";
export const DEFAULT_ANALYTICS_HOST = "https://us.i.posthog.com";
export const PERSON_PROFILES = "always";
export const IDENTITY_TYPE = "install";

const OBS_VERSION_PATTERN = /(?:OBS(?: Studio)?\s*v?)(\d+(?:\.\d+){0,2})/i;

type Properties = Record<string, unknown>;

/** What this page life remembers about analytics. */
const memory = {
  posthogAttempted: false,
  posthogReady: false,
  posthog: null as PostHog | null,
  lastIdentifiedId: null as string | null,
  appOpenSent: false,
  distinctId: null as string | null,
  installId: null as string | null,
};

function envText(name: string): string {
  const value: unknown = import.meta.env[name];
  return typeof value === "string" ? value : "";
}

export function analyticsProjectKey(): string {
  return envText(ANALYTICS_KEY_VARIABLE);
}

export function analyticsHost(): string {
  const host = envText(ANALYTICS_HOST_VARIABLE).trim();
  return host !== "" ? host : DEFAULT_ANALYTICS_HOST;
}

/** Enabled in a browser with a real project key (not empty, not the placeholder). */
export function isAnalyticsEnabled(): boolean {
  const key = analyticsProjectKey().trim();
  return typeof window !== "undefined" && key !== "" && key !== ANALYTICS_KEY_PLACEHOLDER;
}

function makeInstallId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  return `install-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
}

/** The anonymous install id, made and stored on first use; held in memory when storage is unusable. */
export function getInstallId(): string {
  try {
    const storage = window.localStorage;
    const stored = storage.getItem(INSTALL_ID_KEY);
    if (stored !== null && stored.trim() !== "") {
      return stored;
    }
    const id = makeInstallId();
    storage.setItem(INSTALL_ID_KEY, id);
    return id;
  } catch {
    memory.installId ??= makeInstallId();
    return memory.installId;
  }
}

interface NavigatorWithUserAgentData extends Navigator {
  userAgentData?: { platform?: string };
}

/** The browser's reported platform. */
export function browserPlatform(): string {
  if (typeof navigator === "undefined") {
    return "unknown";
  }
  const nav = navigator as NavigatorWithUserAgentData;
  return nav.userAgentData?.platform || nav.platform || "unknown";
}

function commonProperties(installId: string): Properties {
  return {
    app_version: APP_VERSION,
    platform: browserPlatform(),
    environment: appEnvironment(),
    install_id: installId,
  };
}

/** The OBS version of the held detection, else one named in its message, else "unknown". */
export function detectedObsVersion(bootstrap: BootstrapPayload | null | undefined): string {
  const detection = bootstrap?.obsDetection;
  if (!detection) {
    return "unknown";
  }
  if (detection.obsVersion) {
    return detection.obsVersion;
  }
  const match = OBS_VERSION_PATTERN.exec(detection.message ?? "");
  return match?.[1] ?? "unknown";
}

export function baseEventProperties(bootstrap: BootstrapPayload | null | undefined): Properties {
  return {
    obsVersion: detectedObsVersion(bootstrap),
    appVersion: bootstrap?.currentVersion || "unknown",
    obsConfigured: Boolean(bootstrap?.settings.obsPath),
  };
}

function entryText(entry: PluginCatalogEntry | null | undefined, key: string): string | undefined {
  const value = entry?.[key];
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** Base properties plus what identifies a plugin; `extra` is laid over them. */
export function pluginEventProperties(
  entry: PluginCatalogEntry | null | undefined,
  bootstrap: BootstrapPayload | null | undefined,
  record: InstalledPluginRecord | null | undefined,
  extra: Properties = {},
): Properties {
  return {
    ...baseEventProperties(bootstrap),
    pluginId: entryText(entry, "id") ?? (record?.pluginId || "unknown"),
    pluginName: entryText(entry, "name") ?? "unknown",
    pluginVersion: entryText(entry, "version") ?? (record?.installedVersion || "unknown"),
    pluginCategory: entryText(entry, "category") ?? "unknown",
    pluginAuthor: entryText(entry, "author") ?? "unknown",
    installState: record ? (record.managed ? "managed" : "external") : "not-installed",
    ...extra,
  };
}

function desktopRequest(eventName: string, distinctId: string, properties: Properties): AnalyticsEventRequest {
  return {
    apiKey: analyticsProjectKey(),
    apiHost: analyticsHost(),
    eventName,
    distinctId,
    timestamp: new Date().toISOString(),
    personProfiles: PERSON_PROFILES,
    properties,
  };
}

function identifyRequest(distinctId: string): AnalyticsEventRequest {
  const common = commonProperties(distinctId);
  return desktopRequest("$identify", distinctId, {
    distinct_id: distinctId,
    $anon_distinct_id: distinctId,
    $set: { ...common, analytics_identity_type: IDENTITY_TYPE },
    ...common,
  });
}

/** Sets up the browser library once and names the user; on the desktop path sends `$identify` once. */
async function setUpIdentity(): Promise<void> {
  if (!isAnalyticsEnabled()) {
    return;
  }
  const desktop = isDesktopShell();
  if (!desktop && !memory.posthogAttempted) {
    memory.posthogAttempted = true;
    try {
      // Loaded only on the browser path: the desktop window never evaluates it.
      const posthog = (await import("posthog-js")).default;
      memory.posthog = posthog;
      posthog.init(analyticsProjectKey(), {
        api_host: analyticsHost(),
        capture_pageview: true,
        autocapture: true,
        persistence: "localStorage",
        request_batching: false,
        api_transport: "fetch",
        person_profiles: PERSON_PROFILES,
      });
      memory.posthogReady = true;
    } catch (error) {
      console.warn("[analytics] PostHog setup failed; the desktop bridge will continue.", error);
    }
  }

  const distinctId = getInstallId();
  memory.distinctId = distinctId;

  const posthog = memory.posthog;
  if (!desktop && memory.posthogReady && posthog) {
    try {
      posthog.identify(distinctId);
      posthog.register({ ...commonProperties(distinctId), analytics_identity_type: IDENTITY_TYPE });
    } catch (error) {
      memory.posthogReady = false;
      console.warn("[analytics] PostHog identify failed.", error);
    }
  }

  if (desktop && memory.lastIdentifiedId !== distinctId) {
    await desktopApi.captureAnalyticsEvent(identifyRequest(distinctId));
    memory.lastIdentifiedId = distinctId;
  }
}

async function deliver(name: string, properties: Properties): Promise<void> {
  if (isDesktopShell()) {
    try {
      await setUpIdentity();
      const distinctId = getInstallId();
      await desktopApi.captureAnalyticsEvent(
        desktopRequest(name, distinctId, {
          ...properties,
          distinct_id: distinctId,
          ...commonProperties(distinctId),
        }),
      );
    } catch (error) {
      console.warn("[analytics] desktop bridge capture failed", error);
    }
    return;
  }

  await setUpIdentity();
  if (!memory.posthogReady || !memory.posthog) {
    return;
  }
  try {
    memory.posthog.capture(name, { ...properties, ...commonProperties(getInstallId()) });
  } catch (error) {
    console.warn("[analytics] PostHog capture failed", error);
  }
}

/** Sends one usage event later; returns at once and never throws. */
export function trackEvent(name: string, properties: Properties = {}): void {
  setTimeout(() => {
    deliver(name, properties).catch(() => {
      // Usage events never surface failures.
    });
  }, 0);
}

/** Sends `app_open` the first time it is asked for in a page life. */
export function trackAppOpen(properties: Properties): void {
  if (memory.appOpenSent) {
    return;
  }
  memory.appOpenSent = true;
  trackEvent("app_open", properties);
}

/** Runs when the page's script loads: warns about a missing key, then sets up the identity. */
export function initAnalytics(): void {
  if (typeof window !== "undefined" && !isAnalyticsEnabled()) {
    console.warn(
      `[analytics] PostHog is disabled. Set ${ANALYTICS_KEY_VARIABLE} when building the page ` +
        "(for release builds, in the release build's settings) to send usage events.",
    );
  }
  setTimeout(() => {
    setUpIdentity().catch((error: unknown) => {
      console.warn("[analytics] desktop bridge capture failed", error);
    });
  }, 0);
}

initAnalytics();
