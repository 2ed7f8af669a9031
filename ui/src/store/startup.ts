// The start-up sequence that the page's root runs: the first load, the two
// progress subscriptions, the first and the background update checks, and the
// `app_open` usage event.

import { useCallback, useEffect, useRef, useState } from "react";
import { baseEventProperties, trackAppOpen } from "../lib/analytics";
import { desktopApi, takeStartupBootstrap, takeStartupUpdateCheck, type Unlisten } from "../lib/desktopApi";
import { appStore } from "./appStore";
import { blocksBackgroundCheck } from "./appUpdate";

/** How often a background update check runs once the first one has settled. */
export const UPDATE_CHECK_INTERVAL_MS = 300_000;

/**
 * The page's first load: it takes the `bootstrap` reply that the desktop window
 * asked for as the document was created, or calls `bootstrap` when there is
 * none (outside the window, or once that reply is taken). A load already
 * running is joined, so the page asks for bootstrap once at start.
 */
export function startFirstLoad(): Promise<void> {
  return appStore.getState().loadApp({ takeReply: takeStartupBootstrap });
}

/** The first update check when the entry script started it; the root's start-up takes it. */
let earlyFirstCheck: Promise<unknown> | null = null;
/** Whether that check has finished (either way), so the root's first render can draw past it. */
let earlyFirstCheckSettled = false;

/**
 * The page's first update check: it takes the reply of the check that the
 * desktop window asked for once its start-up bootstrap had come back, or asks
 * when there is none.
 */
function firstCheck(): Promise<unknown> {
  return appStore.getState().checkForAppUpdate({ silent: true, reply: takeStartupUpdateCheck() });
}

/**
 * Starts the first silent update check as soon as the first load has put a
 * bootstrap in the store, before the root has drawn anything, so the check is
 * on its way while the loading screen is drawn. The root's start-up hook takes
 * this check as its first one instead of starting another.
 */
export function startFirstCheckEarly(): Promise<unknown> | null {
  if (earlyFirstCheck === null && appStore.getState().bootstrap !== null) {
    const check = firstCheck();
    earlyFirstCheck = check;
    void check.finally(() => {
      earlyFirstCheckSettled = earlyFirstCheck === check;
    });
  }
  return earlyFirstCheck;
}

function takeEarlyFirstCheck(): Promise<unknown> | null {
  const check = earlyFirstCheck;
  earlyFirstCheck = null;
  earlyFirstCheckSettled = false;
  return check;
}

export interface StartupState {
  /** The first silent update check after the first bootstrap reply has finished (either way). */
  firstCheckSettled: boolean;
}

function useProgressSubscriptions() {
  useEffect(() => {
    let mounted = true;
    const unlistens: Unlisten[] = [];
    const keep = (subscription: Promise<Unlisten>) => {
      subscription.then(
        (unlisten) => {
          if (mounted) {
            unlistens.push(unlisten);
          } else {
            unlisten();
          }
        },
        (error: unknown) => {
          // Outside the desktop window there is nothing to subscribe to.
          console.debug("Progress events are not available:", error);
        },
      );
    };
    keep(desktopApi.onInstallProgress((event) => appStore.getState().handleInstallProgress(event)));
    keep(desktopApi.onAppUpdateProgress((event) => appStore.getState().handleAppUpdateProgress(event)));
    return () => {
      mounted = false;
      unlistens.splice(0).forEach((unlisten) => unlisten());
    };
  }, []);
}

export function useAppStartup(): StartupState {
  const bootstrap = appStore((state) => state.bootstrap);
  // The entry script may have seen the first check through before this first render.
  const [firstCheckSettled, setFirstCheckSettled] = useState(() => earlyFirstCheckSettled);
  const firstCheckStarted = useRef(false);
  const backgroundCheckRunning = useRef(false);

  // The entry script may have finished the first load before this first
  // render; a held reply or failure needs no second call.
  useEffect(() => {
    const { bootstrap: held, bootError } = appStore.getState();
    if (held === null && bootError === null) {
      void startFirstLoad();
    }
  }, []);

  useProgressSubscriptions();

  useEffect(() => {
    if (!bootstrap || firstCheckStarted.current) {
      return;
    }
    firstCheckStarted.current = true;
    const check = takeEarlyFirstCheck() ?? firstCheck();
    void check.finally(() => setFirstCheckSettled(true));
  }, [bootstrap]);

  const runBackgroundCheck = useCallback(() => {
    if (backgroundCheckRunning.current) {
      return;
    }
    const state = appStore.getState();
    if (blocksBackgroundCheck(state.appUpdateStatus, state.isApplyingAppUpdate)) {
      return;
    }
    backgroundCheckRunning.current = true;
    void state.checkForAppUpdate({ silent: true }).finally(() => {
      backgroundCheckRunning.current = false;
    });
  }, []);

  // The timer starts again whenever the held bootstrap changes.
  useEffect(() => {
    if (!firstCheckSettled) {
      return;
    }
    const timer = window.setInterval(runBackgroundCheck, UPDATE_CHECK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [firstCheckSettled, bootstrap, runBackgroundCheck]);

  useEffect(() => {
    if (!firstCheckSettled) {
      return;
    }
    const onFocus = () => runBackgroundCheck();
    const onVisibilityChange = () => {
      if (document.visibilityState === "visible") {
        runBackgroundCheck();
      }
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibilityChange);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibilityChange);
    };
  }, [firstCheckSettled, runBackgroundCheck]);

  useEffect(() => {
    if (!bootstrap) {
      return;
    }
    trackAppOpen({
      ...baseEventProperties(bootstrap),
      setupCompleted: bootstrap.settings.setupCompleted,
      installedPluginCount: bootstrap.installedPlugins.length,
    });
  }, [bootstrap]);

  return { firstCheckSettled };
}
