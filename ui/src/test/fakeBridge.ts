import { vi } from "vitest";
import type { BridgeEventEnvelope, KestrovaBridge } from "../lib/desktopApi";
import type { AppSettings, BootstrapPayload } from "../lib/types";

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
      { id: "move-transition", name: "Move Transition" },
      { id: "tuna", name: "Tuna" },
    ],
    installedPlugins: [],
    installHistory: [],
    currentPlatform: "macos",
    currentVersion: "1.1.5",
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
