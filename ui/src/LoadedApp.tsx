// Everything the page shows once the first bootstrap reply is in: the first-run
// setup, the routed frame with its screens and the app update dialog. The root
// loads this module on its own, so the first paint and the first `bootstrap`
// call wait only for the small start-up script.

import { useEffect, useLayoutEffect, useState } from "react";
import { Navigate, RouterProvider, createHashRouter, type RouteObject } from "react-router-dom";
import { AppUpdateDialog } from "./features/app-update";
import { AppFrame } from "./frame/AppFrame";
import { DashboardPage } from "./features/dashboard";
import { SetupScreen } from "./features/setup";
import { deferredScreen, loadDeferredScreens } from "./deferredScreens";
import { appStore, isAppUpdatePending, isAppUpdatePutOff, isAppUpdateRequired, shouldShowAppUpdateDialog } from "./store";
import { appActions } from "./components/appActions";
import { afterNextPaint, markFirstScreenPainted } from "./lib/startupMarks";

// ---- Routes ---------------------------------------------------------------------

const CatalogPage = deferredScreen("CatalogPage");
const DiagnosticsPage = deferredScreen("DiagnosticsPage");
const InstalledPage = deferredScreen("InstalledPage");
const SettingsPage = deferredScreen("SettingsPage");
const SupportPage = deferredScreen("SupportPage");
const UpdatesPage = deferredScreen("UpdatesPage");
const PluginDetailPage = deferredScreen("PluginDetailPage");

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

/** The loaded application: setup or the routed frame, with the update dialog over either. */
export function LoadedApp() {
  const bootstrap = appStore((state) => state.bootstrap);
  const isSetupWorking = appStore((state) => state.isSetupWorking);
  const appUpdate = appStore((state) => state.appUpdate);
  const appUpdateStatus = appStore((state) => state.appUpdateStatus);
  const appUpdateProgress = appStore((state) => state.appUpdateProgress);
  const isApplyingAppUpdate = appStore((state) => state.isApplyingAppUpdate);
  const isCancelingAppUpdate = appStore((state) => state.isCancelingAppUpdate);
  const dismissedAppUpdateVersion = appStore((state) => state.dismissedAppUpdateVersion);
  const appUpdateDownloadFrom = appStore((state) => state.appUpdateDownloadFrom);
  const actions = appActions;
  // The first commit with a bootstrap drew the first screen from it.
  useLayoutEffect(() => {
    if (bootstrap) {
      markFirstScreenPainted();
    }
  }, [bootstrap]);
  // The other screens' script is fetched once the first screen is up.
  useEffect(() => {
    afterNextPaint(() => void loadDeferredScreens().catch(() => {}));
  }, []);

  if (!bootstrap) {
    return null;
  }
  const { settings } = bootstrap;
  const needsSetup = !settings.setupCompleted || !settings.obsPath;
  const pending = isAppUpdatePending(appUpdateStatus);
  const showUpdateDialog =
    shouldShowAppUpdateDialog(appUpdate, appUpdateStatus) &&
    !isAppUpdatePutOff(appUpdate, appUpdateStatus, dismissedAppUpdateVersion);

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
    const snapshot = await appActions.downloadAppUpdate();
    if (snapshot?.status === "ready-to-restart") {
      await appActions.installAppUpdate();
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
          required={isAppUpdateRequired(appUpdateStatus, appUpdateDownloadFrom)}
          onDismiss={() => appStore.getState().dismissAppUpdate()}
          onDownload={() => void runUpdate()}
          onInstall={() => void actions.installAppUpdate()}
          onRetry={() => void actions.checkForAppUpdate({ forcePrompt: true })}
          onCancelDownload={() => void actions.cancelAppUpdateDownload()}
          canceling={isCancelingAppUpdate}
        />
      ) : null}
    </div>
  );
}
