import { vi } from "vitest";
import type { BridgeEventEnvelope, KestrovaBridge } from "../lib/desktopApi";
import type {
  AppSettings,
  AppUpdateSnapshot,
  BootstrapPayload,
  InstallResponse,
  ObsDetectionState,
} from "../lib/types";
import { makeCatalogEntry } from "./catalogFixtures";

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn<(command: string, args: Record<string, unknown>) => Promise<unknown>>>;
  listen: ReturnType<
    typeof vi.fn<(event: string, handler: (envelope: BridgeEventEnvelope) => void) => Promise<() => void>>
  >;
}

/** Installs a stub `window.kestrova` whose calls the test controls. */
export function installFakeBridge(): FakeBridge {
  const bridge: FakeBridge = {
    invoke: vi.fn<(command: string, args: Record<string, unknown>) => Promise<unknown>>(() => Promise.resolve(null)),
    listen: vi.fn<(event: string, handler: (envelope: BridgeEventEnvelope) => void) => Promise<() => void>>(() =>
      Promise.resolve(() => {}),
    ),
  };
  window.kestrova = bridge as unknown as KestrovaBridge;
  return bridge;
}

export const defaultSettings: AppSettings = {
  obsPath: null,
  setupCompleted: false,
  launchOnStartup: true,
  minimizeToTray: false,
  language: "English (US)",
  autoDetectObsVersion: true,
  installScope: "user",
  theme: "dark",
  accentColor: "purple",
  autoUpdatePlugins: true,
  betaUpdates: false,
  desktopNotifications: true,
  releaseNotifications: true,
  developerNews: false,
  developerMode: false,
};

/** The settings of a machine whose first-run setup found OBS Studio. */
export const configuredSettings: AppSettings = {
  ...defaultSettings,
  obsPath: "/Applications/OBS.app",
  setupCompleted: true,
};

export function makeBootstrapPayload(overrides: Partial<BootstrapPayload> = {}): BootstrapPayload {
  return {
    settings: defaultSettings,
    obsDetection: {
      platform: "macos",
      storedPath: null,
      detectedPath: "/Applications/OBS.app",
      obsVersion: "30.2.0",
      installTargetPath: "/Users/test/Library/Application Support/obs-studio/plugins",
      installTargetLabel: "OBS plugins folder",
      validationKind: "app-bundle",
      isValid: true,
      isSupported: true,
      requiresManualSelection: false,
      message: "OBS Studio was found.",
      checkedPaths: ["/Applications/OBS.app"],
    },
    plugins: [
      makeCatalogEntry({ id: "move-transition", moduleName: "move-transition", name: "Move Transition" }),
      makeCatalogEntry({ id: "tuna", moduleName: "tuna", name: "Tuna" }),
    ],
    installedPlugins: [],
    installHistory: [],
    currentPlatform: "macos",
    currentVersion: "1.1.5",
    supportConfigured: true,
    ...overrides,
  };
}

/** A promise whose outcome the test decides later. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// ---- Scripted bridge -------------------------------------------------------------

/** Answers one command: a value, a promise, or a thrown rejection value. */
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface ScriptedBridge extends FakeBridge {
  /** Sets (or replaces) the handler of a command. */
  handle(command: string, handler: CommandHandler): void;
  /** Names of the commands called so far, usage events left out. */
  commands(): string[];
  /** Argument objects of every call of one command. */
  callsOf(command: string): Array<Record<string, unknown>>;
  /** The `request` of every `capture_analytics_event` call. */
  analyticsRequests(): Array<Record<string, unknown>>;
  /** Delivers an event to every listener of it, as the shell would. */
  emit(event: string, payload: unknown): void;
  /** Listeners that are still subscribed, by event name. */
  listenerCount(event: string): number;
}

/**
 * Installs a `window.kestrova` that answers each command through its handler.
 * A command without a handler rejects with "no reply scripted for <command>";
 * usage events answer null unless a handler says otherwise.
 */
export function installScriptedBridge(handlers: Record<string, CommandHandler> = {}): ScriptedBridge {
  const table = new Map<string, CommandHandler>(Object.entries(handlers));
  if (!table.has("capture_analytics_event")) {
    table.set("capture_analytics_event", () => null);
  }
  const listeners = new Map<string, Set<(envelope: BridgeEventEnvelope) => void>>();
  const base = installFakeBridge();

  base.invoke.mockImplementation((command, args) => {
    const handler = table.get(command);
    if (!handler) {
      return Promise.reject(`no reply scripted for ${command}`);
    }
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  });
  base.listen.mockImplementation((event, handler) => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  });

  const calls = () => base.invoke.mock.calls;
  return Object.assign(base, {
    handle(command: string, handler: CommandHandler) {
      table.set(command, handler);
    },
    commands() {
      return calls()
        .map(([command]) => command)
        .filter((command) => command !== "capture_analytics_event");
    },
    callsOf(command: string) {
      return calls()
        .filter(([name]) => name === command)
        .map(([, args]) => args);
    },
    analyticsRequests() {
      return calls()
        .filter(([name]) => name === "capture_analytics_event")
        .map(([, args]) => args.request as Record<string, unknown>);
    },
    emit(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        handler({ event, payload });
      }
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  });
}

export function makeAppUpdateSnapshot(overrides: Partial<AppUpdateSnapshot> = {}): AppUpdateSnapshot {
  return {
    status: "no-update",
    message: "You are on the latest version.",
    currentVersion: "1.1.5",
    latestVersion: "1.1.5",
    minimumSupportedVersion: null,
    releaseNotes: null,
    publishedAt: null,
    updateChannel: "stable",
    releaseTag: null,
    releaseUrl: null,
    selectedAssetName: null,
    selectedAssetReason: null,
    selectedAssetUrl: null,
    selectedAssetSize: null,
    manualFallbackName: null,
    manualFallbackReason: null,
    manualFallbackUrl: null,
    manualFallbackSize: null,
    ...overrides,
  };
}

export function makeInstallResponse(overrides: Partial<InstallResponse> = {}): InstallResponse {
  return {
    success: true,
    code: null,
    message: "Installed.",
    installedPlugin: null,
    manualInstallerPath: null,
    downloadPath: null,
    installerStarted: false,
    canOpenInstallerManually: false,
    requiresRestart: false,
    conflicts: null,
    reviewPlan: null,
    selectedAssetName: null,
    selectedAssetReason: null,
    githubReleaseUrl: null,
    ...overrides,
  };
}

export function makeDetection(overrides: Partial<ObsDetectionState> = {}): ObsDetectionState {
  return { ...makeBootstrapPayload().obsDetection, ...overrides };
}
