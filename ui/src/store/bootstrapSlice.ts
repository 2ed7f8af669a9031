// The last bootstrap reply, which every screen renders from, and its loading.

import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type { BootstrapPayload, ObsDetectionState } from "../lib/types";
import { FALLBACK, patchBootstrap, type AppSlice } from "./sliceKit";

export interface LoadOptions {
  silent?: boolean;
  /**
   * Called when the load starts (not when it joins one already running): a
   * `bootstrap` reply already asked for, used instead of a new call.
   */
  takeReply?: () => Promise<BootstrapPayload> | undefined;
}

export interface BootstrapFields {
  bootstrap: BootstrapPayload | null;
  bootError: string | null;
  isBootstrapping: boolean;
}

export interface BootstrapActions {
  loadApp(options?: LoadOptions): Promise<void>;
  applyDetection(detection: ObsDetectionState): void;
}

export type BootstrapSlice = BootstrapFields & BootstrapActions;

export function initialBootstrapFields(): BootstrapFields {
  return { bootstrap: null, bootError: null, isBootstrapping: true };
}

/** The bootstrap call in flight; concurrent loads share it. */
let runningLoad: Promise<void> | null = null;

/** Forgets the load in flight, so the next load calls anew; used when the store is reset. */
export function forgetRunningLoad(): void {
  runningLoad = null;
}

const loadFailureListeners = new Set<(text: string) => void>();

/**
 * Calls `listener` with the text of every failed load, silent or not (the
 * loads that actions start on their own included); returns its removal.
 */
export function onLoadFailure(listener: (text: string) => void): () => void {
  loadFailureListeners.add(listener);
  return () => {
    loadFailureListeners.delete(listener);
  };
}

export const createBootstrapSlice: AppSlice<BootstrapSlice> = (set) => ({
  ...initialBootstrapFields(),

  loadApp(options = {}) {
    if (runningLoad) {
      return runningLoad;
    }
    const silent = options.silent ?? false;
    if (!silent) {
      set({ isBootstrapping: true, bootError: null });
    }
    const load = (async () => {
      try {
        const payload = await (options.takeReply?.() ?? desktopApi.bootstrap());
        set(silent ? { bootstrap: payload } : { bootstrap: payload, bootError: null, isBootstrapping: false });
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.bootstrap);
        if (!silent) {
          set({ bootError: text, isBootstrapping: false });
        }
        loadFailureListeners.forEach((listener) => listener(text));
      } finally {
        runningLoad = null;
      }
    })();
    runningLoad = load;
    return load;
  },

  applyDetection(detection) {
    patchBootstrap(set, (bootstrap) => ({
      ...bootstrap,
      obsDetection: detection,
      settings: {
        ...bootstrap.settings,
        obsPath: detection.storedPath ?? null,
        setupCompleted: Boolean(detection.storedPath),
      },
    }));
  },
});
