import { useEffect, useState } from "react";
import { Navigate, RouterProvider, createHashRouter, type RouteObject } from "react-router-dom";
import { Toaster } from "sonner";
import { BootErrorScreen } from "./components/BootErrorScreen";
import { LoadingScreen } from "./components/LoadingScreen";
import { AppUpdateDialog } from "./dialogs/AppUpdateDialog";
import { AppFrame } from "./frame/AppFrame";
import type { AppSettings } from "./lib/types";
import { CatalogPage } from "./screens/CatalogPage";
import { DashboardPage } from "./screens/Dashboard";
import { DiagnosticsPage } from "./screens/DiagnosticsPage";
import { InstalledPage } from "./screens/InstalledPage";
import { SettingsPage } from "./screens/SettingsPage";
import { SupportPage } from "./screens/SupportForm";
import { UpdatesPage } from "./screens/UpdatesPage";
import { PluginDetailPage } from "./screens/PluginDetailPage";
import { SetupScreen } from "./screens/SetupScreen";
import { appStore } from "./store/appStore";
import { isAppUpdatePending, shouldShowAppUpdateDialog } from "./store/appUpdate";
import { useAppStartup } from "./store/startup";

// ---- Theme, accent and language of the document ------------------------------

/** Every accent name maps to the same channels today; unknown names get them too. */
export const DEFAULT_ACCENT_RGB = "78 121 255";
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

// ---- Routes ---------------------------------------------------------------------

export const appRoutes: RouteObject[] = [
  {
    path: "/",
    element: <AppFrame />,
    children: [
      { index: true, element: <DashboardPage /> },
      { path: "diagnostics", element: <DiagnosticsPage /> },
      { path: "plugins", element: <CatalogPage /> },
      { path: "installed", element: <InstalledPage /> },
      { path: "updates", element: <UpdatesPage /> },
      { path: "settings", element: <SettingsPage /> },
      { path: "feedback", element: <SupportPage /> },
      { path: "plugin/:pluginId", element: <PluginDetailPage /> },
      // A fragment naming no screen (an old or mistyped link) lands on the dashboard.
      { path: "*", element: <Navigate to="/" replace /> },
    ],
  },
];

/** The routed screens; the location lives in the address's fragment. */
function RoutedApp() {
  const [router] = useState(() =>
    createHashRouter(appRoutes, {
      future: {
        v7_fetcherPersist: true,
        v7_normalizeFormMethod: true,
        v7_partialHydration: true,
        v7_relativeSplatPath: true,
        v7_skipActionErrorRevalidation: true,
      },
    }),
  );
  useEffect(() => () => router.dispose(), [router]);
  return <RouterProvider router={router} future={{ v7_startTransition: true }} />;
}

// ---- Root -------------------------------------------------------------------------

/** The loaded application: setup or the routed frame, with the update dialog over either. */
function LoadedApp() {
  const bootstrap = appStore((state) => state.bootstrap);
  const isSetupWorking = appStore((state) => state.isSetupWorking);
  const appUpdate = appStore((state) => state.appUpdate);
  const appUpdateStatus = appStore((state) => state.appUpdateStatus);
  const appUpdateProgress = appStore((state) => state.appUpdateProgress);
  const isApplyingAppUpdate = appStore((state) => state.isApplyingAppUpdate);
  const dismissedAppUpdateVersion = appStore((state) => state.dismissedAppUpdateVersion);
  const actions = appStore.getState();

  if (!bootstrap) {
    return null;
  }
  const { settings } = bootstrap;
  const needsSetup = !settings.setupCompleted || !settings.obsPath;
  const pending = isAppUpdatePending(appUpdateStatus);
  const showUpdateDialog = shouldShowAppUpdateDialog(appUpdate, appUpdateStatus);

  if (settings.developerMode) {
    console.debug("[App] Update state:", {
      status: appUpdateStatus,
      hasPendingUpdate: pending,
      showUpdateDialog,
      latestVersion: appUpdate?.latestVersion ?? null,
      dismissedVersion: dismissedAppUpdateVersion,
      minimumSupportedVersion: appUpdate?.minimumSupportedVersion ?? null,
      hasSelectedAssetUrl: Boolean(appUpdate?.selectedAssetUrl),
      hasManualFallbackUrl: Boolean(appUpdate?.manualFallbackUrl),
    });
  }

  const runUpdate = async () => {
    const snapshot = await appStore.getState().downloadAppUpdate();
    if (snapshot?.status === "ready-to-restart") {
      await appStore.getState().installAppUpdate();
    }
  };

  return (
    <div data-testid="bootstrap-ready">
      {needsSetup ? (
        <SetupScreen
          detection={bootstrap.obsDetection}
          busy={isSetupWorking}
          onAccept={(path) => void actions.saveObsPath(path)}
          onChoose={() => void actions.chooseObsDirectory()}
          onDetect={() => void actions.detectObs()}
        />
      ) : (
        <RoutedApp />
      )}
      {showUpdateDialog ? (
        <AppUpdateDialog
          snapshot={appUpdate}
          status={appUpdateStatus}
          progress={appUpdateProgress}
          applying={isApplyingAppUpdate}
          required={pending}
          onDismiss={() => actions.dismissAppUpdate()}
          onDownload={() => void runUpdate()}
          onInstall={() => void actions.installAppUpdate()}
          onRetry={() => void actions.checkForAppUpdate({ forcePrompt: true })}
        />
      ) : null}
    </div>
  );
}

export function AppRoot() {
  const { firstCheckSettled } = useAppStartup();
  const bootstrap = appStore((state) => state.bootstrap);
  const bootError = appStore((state) => state.bootError);
  const isBootstrapping = appStore((state) => state.isBootstrapping);
  const theme = useDocumentTheme(bootstrap?.settings);

  let content;
  if (isBootstrapping) {
    content = <LoadingScreen />;
  } else if (!bootstrap && bootError) {
    content = <BootErrorScreen error={bootError} onRetry={() => void appStore.getState().loadApp()} />;
  } else if (!bootstrap || !firstCheckSettled) {
    content = <LoadingScreen />;
  } else {
    content = <LoadedApp />;
  }

  return (
    <>
      {content}
      <Toaster position="bottom-right" richColors theme={theme === "light" ? "light" : "dark"} />
    </>
  );
}
