import { useCallback, useEffect, useRef, useState } from "react";
import { Toaster } from "sonner";
import { BootErrorScreen } from "./components/BootErrorScreen";
import { BootstrapSummary } from "./components/BootstrapSummary";
import { LoadingScreen } from "./components/LoadingScreen";
import { desktopApi, toErrorMessage } from "./lib/desktopApi";
import type { BootstrapPayload } from "./lib/types";

export const BOOTSTRAP_FALLBACK_MESSAGE = "Failed to load the desktop app state.";

type BootState =
  | { phase: "loading" }
  | { phase: "failed"; error: string }
  | { phase: "ready"; payload: BootstrapPayload };

/** Runs `bootstrap` on mount and again on `retry`; only the latest call's outcome counts. */
function useBootstrap() {
  const [state, setState] = useState<BootState>({ phase: "loading" });
  const latestCall = useRef(0);

  const load = useCallback(() => {
    const call = ++latestCall.current;
    setState({ phase: "loading" });
    desktopApi.bootstrap().then(
      (payload) => {
        if (call === latestCall.current) {
          setState({ phase: "ready", payload });
        }
      },
      (error: unknown) => {
        if (call === latestCall.current) {
          setState({ phase: "failed", error: toErrorMessage(error, BOOTSTRAP_FALLBACK_MESSAGE) });
        }
      },
    );
  }, []);

  useEffect(() => {
    load();
    return () => {
      // Outcomes arriving after unmount are dropped.
      latestCall.current += 1;
    };
  }, [load]);

  return { state, retry: load };
}

export function AppRoot() {
  const { state, retry } = useBootstrap();

  let screen;
  switch (state.phase) {
    case "loading":
      screen = <LoadingScreen />;
      break;
    case "failed":
      screen = <BootErrorScreen error={state.error} onRetry={retry} />;
      break;
    case "ready":
      screen = <BootstrapSummary payload={state.payload} />;
      break;
  }

  return (
    <>
      {screen}
      <Toaster position="bottom-right" richColors theme="dark" />
    </>
  );
}
