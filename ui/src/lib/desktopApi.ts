// The page's only road to the desktop back end.
//
// The desktop shell injects `window.kestrova` before the page's script runs:
//   invoke(command, args)  -> Promise of the command's parsed JSON reply; rejects
//                             with the back end's error text
//   listen(event, handler) -> Promise of an unlisten function; the handler gets
//                             an envelope whose `payload` holds the event record
//   takeStartupBootstrap()  -> the reply of the `bootstrap` call the shell made as
//                             the document was created, the first time only
//   startupBootstrapSettled() -> whether that reply (or its failure) is back
//                             and not taken yet
//   takeStartupUpdateCheck(), startupUpdateCheckSettled() -> the same for the
//                             `check_app_update` call the shell's script makes
//                             once that bootstrap has succeeded
// Every other module goes through `desktopApi` below instead of touching the bridge.

import type {
  AnalyticsEventRequest,
  AppSettings,
  AppUpdateProgressEvent,
  AppUpdateSnapshot,
  BootstrapPayload,
  CancelInstallResponse,
  DesktopActionResponse,
  GitHubReleaseInfo,
  InstallProgressEvent,
  InstallRequest,
  InstallResponse,
  ObsDetectionState,
  SupportSubmissionReceipt,
  SupportSubmissionRequest,
  UninstallPluginResponse,
} from "./types";

export interface BridgeEventEnvelope<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface KestrovaBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (envelope: BridgeEventEnvelope) => void): Promise<Unlisten>;
  takeStartupBootstrap?(): Promise<unknown> | undefined;
  startupBootstrapSettled?(): boolean;
  takeStartupUpdateCheck?(): Promise<unknown> | undefined;
  startupUpdateCheckSettled?(): boolean;
}

declare global {
  interface Window {
    kestrova?: KestrovaBridge;
  }
}

export const INSTALL_PROGRESS_EVENT = "install-progress";
export const APP_UPDATE_PROGRESS_EVENT = "app-update-progress";

export type AppEnvironment = "desktop" | "web";

function currentBridge(): KestrovaBridge | undefined {
  if (typeof window === "undefined") {
    return undefined;
  }
  const bridge = window.kestrova;
  return bridge && typeof bridge === "object" ? bridge : undefined;
}

/** True when the page runs inside the desktop window (the script bridge is present). */
export function isDesktopShell(): boolean {
  return currentBridge() !== undefined;
}

/** "desktop" inside the desktop window, "web" in an ordinary browser. */
export function appEnvironment(): AppEnvironment {
  return isDesktopShell() ? "desktop" : "web";
}

/**
 * The text to show for a rejected call: a non-blank string as it is, else a
 * non-blank string `message` member, else the caller's fallback text.
 */
export function toErrorMessage(value: unknown, fallback: string): string {
  if (typeof value === "string") {
    return value.trim() !== "" ? value : fallback;
  }
  if (typeof value === "object" && value !== null && "message" in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") {
      return message;
    }
  }
  return fallback;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** Copies an argument value, leaving out object members whose value is undefined. */
function withoutUndefined(value: unknown): unknown {
  if (Array.isArray(value)) {
    return value.map(withoutUndefined);
  }
  if (isPlainObject(value)) {
    const copy: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) {
      if (member !== undefined) {
        copy[key] = withoutUndefined(member);
      }
    }
    return copy;
  }
  return value;
}

function bridgeMissing(what: string): Error {
  return new Error(`${what} needs the Kestrova desktop app: the desktop bridge is not available here.`);
}

function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) {
    return Promise.reject(bridgeMissing(`The command "${command}"`));
  }
  try {
    return Promise.resolve(bridge.invoke(command, withoutUndefined(args) as Record<string, unknown>)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

function subscribe<T>(event: string, listener: (payload: T) => void): Promise<Unlisten> {
  const bridge = currentBridge();
  if (!bridge) {
    return Promise.reject(bridgeMissing(`Listening to "${event}"`));
  }
  try {
    return Promise.resolve(
      bridge.listen(event, (envelope) => {
        listener(envelope.payload as T);
      }),
    ).then((unlisten) => {
      let active = true;
      return () => {
        if (active) {
          active = false;
          unlisten();
        }
      };
    });
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * The `bootstrap` reply that the desktop window asked for before the page's
 * script ran, the first time only; undefined afterwards and outside the window.
 */
export function takeStartupBootstrap(): Promise<BootstrapPayload> | undefined {
  const reply = currentBridge()?.takeStartupBootstrap?.();
  return reply ? (Promise.resolve(reply) as Promise<BootstrapPayload>) : undefined;
}

/**
 * Whether the reply (or the failure) of the desktop window's start-up
 * `bootstrap` has come back already and is still there to take; false
 * outside the window.
 */
export function startupBootstrapSettled(): boolean {
  return currentBridge()?.startupBootstrapSettled?.() === true;
}

/**
 * The reply of the `check_app_update` call that the desktop window's script
 * made once its start-up `bootstrap` had succeeded, the first time only;
 * undefined afterwards and outside the window.
 */
export function takeStartupUpdateCheck(): Promise<AppUpdateSnapshot> | undefined {
  const reply = currentBridge()?.takeStartupUpdateCheck?.();
  return reply ? (Promise.resolve(reply) as Promise<AppUpdateSnapshot>) : undefined;
}

/** Whether that check's reply (or failure) is back and not taken yet; false outside the window. */
export function startupUpdateCheckSettled(): boolean {
  return currentBridge()?.startupUpdateCheckSettled?.() === true;
}

export const desktopApi = {
  bootstrap: () => invokeCommand<BootstrapPayload>("bootstrap"),
  detectObs: () => invokeCommand<ObsDetectionState>("detect_obs"),
  chooseObsDirectory: () => invokeCommand<ObsDetectionState>("choose_obs_directory"),
  saveObsPath: (path: string) => invokeCommand<ObsDetectionState>("save_obs_path", { path }),
  saveAppSettings: (settings: AppSettings) => invokeCommand<AppSettings>("save_app_settings", { settings }),
  installPlugin: (request: InstallRequest) => invokeCommand<InstallResponse>("install_plugin", { request }),
  cancelPluginInstall: (pluginId: string) =>
    invokeCommand<CancelInstallResponse>("cancel_plugin_install", { pluginId }),
  getGitHubReleaseInfo: (pluginId: string) =>
    invokeCommand<GitHubReleaseInfo | null>("get_github_release_info", { pluginId }),
  uninstallPlugin: (pluginId: string) => invokeCommand<UninstallPluginResponse>("uninstall_plugin", { pluginId }),
  adoptInstallation: (pluginId: string) => invokeCommand<unknown>("adopt_installation", { pluginId }),
  openExternal: (url: string) => invokeCommand<unknown>("open_external", { url }),
  openLocalPath: (path: string) => invokeCommand<unknown>("open_local_path", { path }),
  revealPath: (path: string) => invokeCommand<unknown>("reveal_path", { path }),
  clearAppCache: () => invokeCommand<DesktopActionResponse>("clear_app_cache"),
  exportLogs: () => invokeCommand<DesktopActionResponse>("export_logs"),
  resetAppState: () => invokeCommand<DesktopActionResponse>("reset_app_state"),
  checkAppUpdate: () => invokeCommand<AppUpdateSnapshot>("check_app_update"),
  downloadAppUpdate: () => invokeCommand<AppUpdateSnapshot>("download_app_update"),
  cancelAppUpdateDownload: () => invokeCommand<boolean>("cancel_app_update_download"),
  installAppUpdate: () => invokeCommand<unknown>("install_app_update"),
  submitSupportRequest: (request: SupportSubmissionRequest) =>
    invokeCommand<SupportSubmissionReceipt>("submit_support_request", { request }),
  captureAnalyticsEvent: (request: AnalyticsEventRequest) =>
    invokeCommand<null>("capture_analytics_event", { request }),
  onInstallProgress: (listener: (event: InstallProgressEvent) => void) =>
    subscribe<InstallProgressEvent>(INSTALL_PROGRESS_EVENT, listener),
  onAppUpdateProgress: (listener: (event: AppUpdateProgressEvent) => void) =>
    subscribe<AppUpdateProgressEvent>(APP_UPDATE_PROGRESS_EVENT, listener),
};

export type DesktopApi = typeof desktopApi;
