import { Suspense, lazy, useEffect, useRef, useState, type ComponentType } from "react";
import { Toaster } from "sonner";
import { BootErrorScreen } from "./components/BootErrorScreen";
import { LoadingScreen } from "./components/LoadingScreen";
import { STAYS_LIVE_ATTRIBUTE } from "./components/modalFocus";
import { useToastPosition } from "./components/toastPlacement";
import type { AppSettings } from "./lib/types";
import { appStore, useAppStartup } from "./store";
import { appActions } from "./components/appActions";

// ---- Theme, accent and language of the document ------------------------------

/**
 * Every accent name maps to the same channels today; unknown names get them
 * too. White text on this blue reads at 5.2:1, so accent fills can carry text.
 */
export const DEFAULT_ACCENT_RGB = "37 99 235";
export const accentRgb: Readonly<Record<string, string>> = {
  purple: DEFAULT_ACCENT_RGB,
  blue: DEFAULT_ACCENT_RGB,
  emerald: DEFAULT_ACCENT_RGB,
  amber: DEFAULT_ACCENT_RGB,
  rose: DEFAULT_ACCENT_RGB,
  slate: DEFAULT_ACCENT_RGB,
};

const languageCodes: Readonly<Record<string, string>> = {
  Deutsch: "de",
  Español: "es",
  Français: "fr",
  日本語: "ja",
};

export function languageCode(language: string): string {
  return languageCodes[language] ?? "en";
}

/** `system` follows the operating system's preference; any other value is taken as it is. */
export function effectiveTheme(theme: string, prefersLight: boolean): string {
  if (theme === "system") {
    return prefersLight ? "light" : "dark";
  }
  return theme;
}

const LIGHT_SCHEME_QUERY = "(prefers-color-scheme: light)";

function lightSchemeQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(LIGHT_SCHEME_QUERY)
    : null;
}

function usePrefersLightScheme(): boolean {
  const [prefersLight, setPrefersLight] = useState(() => lightSchemeQuery()?.matches ?? false);
  useEffect(() => {
    const query = lightSchemeQuery();
    if (!query) {
      return;
    }
    const update = () => setPrefersLight(query.matches);
    update();
    query.addEventListener("change", update);
    return () => query.removeEventListener("change", update);
  }, []);
  return prefersLight;
}

/** Applies the settings' look to the document's root element; returns the effective theme. */
function useDocumentTheme(settings: AppSettings | undefined): string {
  const prefersLight = usePrefersLightScheme();
  const theme = effectiveTheme(settings?.theme ?? "dark", prefersLight);
  const accent = settings?.accentColor ?? "purple";
  const language = settings?.language ?? "English (US)";

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-theme", theme);
    root.setAttribute("data-accent", accent);
    root.setAttribute("lang", languageCode(language));
    root.classList.toggle("dark", theme !== "light");
    root.style.setProperty("--accent-rgb", accentRgb[accent] ?? DEFAULT_ACCENT_RGB);
  }, [theme, accent, language]);

  return theme;
}

// ---- Root -------------------------------------------------------------------------

/**
 * The part of the page that follows the first bootstrap reply, a module the
 * root asks for right after its first render. The desktop build puts it in the
 * entry script, so it is in by the time the first update check has settled;
 * where it is a script of its own, it comes while that check runs.
 */
let loadedAppModule: typeof import("./LoadedApp") | null = null;
const loadLoadedApp = () =>
  import("./LoadedApp").then((module) => {
    loadedAppModule = module;
    return module;
  });
const LazyLoadedApp = lazy(() => loadLoadedApp().then((module) => ({ default: module.LoadedApp })));

/** Starts fetching the screens that follow start-up; safe to call more than once. */
export function preloadLoadedApp(): Promise<unknown> {
  return loadLoadedApp();
}

export function AppRoot() {
  const { firstCheckSettled } = useAppStartup();
  const bootstrap = appStore((state) => state.bootstrap);
  const bootError = appStore((state) => state.bootError);
  const isBootstrapping = appStore((state) => state.isBootstrapping);
  const theme = useDocumentTheme(bootstrap?.settings);
  const toastPosition = useToastPosition();
  // Chosen once: the module itself when it is in, so the first screen is drawn
  // in the update that shows it, else the lazy one behind the loading screen.
  const loadedApp = useRef<ComponentType | null>(null);

  // Declared after the start-up hook, so its effect runs after the one that
  // asks for bootstrap. A failed fetch surfaces where the loaded app renders.
  useEffect(() => {
    preloadLoadedApp().catch(() => {});
  }, []);

  let content;
  if (isBootstrapping) {
    content = <LoadingScreen />;
  } else if (!bootstrap && bootError) {
    content = <BootErrorScreen error={bootError} onRetry={() => void appActions.loadApp()} />;
  } else if (!bootstrap || !firstCheckSettled) {
    content = <LoadingScreen />;
  } else {
    // Until its script is in, the loading screen stays: nothing of the loaded
    // app (not even its `bootstrap-ready` wrapper) shows half-made.
    loadedApp.current ??= loadedAppModule?.LoadedApp ?? LazyLoadedApp;
    const LoadedApp = loadedApp.current;
    content = (
      <Suspense fallback={<LoadingScreen />}>
        <LoadedApp />
      </Suspense>
    );
  }

  return (
    <>
      {content}
      {/* Toasts stay announced and reachable under the modal overlays. */}
      <div {...{ [STAYS_LIVE_ATTRIBUTE]: "" }}>
        <Toaster position={toastPosition} richColors theme={theme === "light" ? "light" : "dark"} />
      </div>
    </>
  );
}
