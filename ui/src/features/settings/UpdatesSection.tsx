import { Download, LoaderCircle, RefreshCw, RotateCcw } from "lucide-react";
import { appActions } from "../../components/appActions";
import { Button } from "../../components/Button";
import { PRODUCT_NAME } from "../../lib/catalogRules";
import { updateProgressView, updateStatusText } from "./settingsView";
import type { AppSettings, AppUpdateSnapshot } from "../../lib/types";
import { SettingRow, SettingsSection } from "./SettingsSections";
import { appStore } from "../../store";
import { BoundToggle, type SettingsBinding } from "./settingsBinding";

const notificationBoxes: Array<{ key: keyof AppSettings; label: string }> = [
  { key: "desktopNotifications", label: "Desktop notifications for plugin updates" },
  { key: "releaseNotifications", label: "New curated plugin releases in your categories" },
  { key: "developerNews", label: `${PRODUCT_NAME} product and developer news` },
];

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-xl border border-white/10 bg-white/[0.02] px-4 py-3">
      <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{label}</p>
      <p className="mt-1 text-sm font-medium text-white" data-testid={`update-fact-${label.toLowerCase().replace(/\s+/g, "-")}`}>
        {value}
      </p>
    </div>
  );
}

/** The check, download and restart buttons of the application's own update. */
function UpdateButtons() {
  const appUpdateStatus = appStore((state) => state.appUpdateStatus);
  const isCheckingAppUpdate = appStore((state) => state.isCheckingAppUpdate);
  const isApplyingAppUpdate = appStore((state) => state.isApplyingAppUpdate);
  return (
    <div className="flex flex-wrap gap-2">
      <Button
        variant="secondary"
        size="sm"
        aria-disabled={isCheckingAppUpdate || appUpdateStatus === "downloading" || undefined}
        aria-busy={isCheckingAppUpdate || undefined}
        onClick={() => void appActions.checkForAppUpdate({ forcePrompt: true })}
      >
        {isCheckingAppUpdate ? (
          <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
        ) : (
          <RefreshCw className="h-4 w-4" aria-hidden="true" />
        )}
        Check for updates
      </Button>
      {appUpdateStatus === "update-available" ? (
        <Button size="sm" onClick={() => void appActions.downloadAppUpdate()}>
          <Download className="h-4 w-4" aria-hidden="true" />
          Update now
        </Button>
      ) : null}
      {appUpdateStatus === "ready-to-restart" ? (
        <Button size="sm" aria-disabled={isApplyingAppUpdate || undefined} onClick={() => void appActions.installAppUpdate()}>
          <RotateCcw className="h-4 w-4" aria-hidden="true" />
          {isApplyingAppUpdate ? "Applying update..." : "Restart to finish updating"}
        </Button>
      ) : null}
    </div>
  );
}

/** The held update snapshot's details and the download progress. */
function UpdateDetails({ appUpdate }: { appUpdate: AppUpdateSnapshot }) {
  const appUpdateProgress = appStore((state) => state.appUpdateProgress);
  const progress = appUpdateProgress ? updateProgressView(appUpdateProgress) : null;
  return (
    <div data-testid="settings-update-details" className="space-y-1 text-[13px] text-slate-400">
      {appUpdate.message ? <p>{appUpdate.message}</p> : null}
      {appUpdate.latestVersion ? (
        <p>
          {`Latest release: v${appUpdate.latestVersion}`}
          {appUpdate.minimumSupportedVersion ? ` • minimum supported: v${appUpdate.minimumSupportedVersion}` : ""}
        </p>
      ) : null}
      {appUpdate.selectedAssetName ? <p>{`Selected asset: ${appUpdate.selectedAssetName}`}</p> : null}
      {appUpdate.selectedAssetReason ? <p>{`Reason: ${appUpdate.selectedAssetReason}`}</p> : null}
      {progress ? (
        <div data-testid="settings-update-progress" className="space-y-2 pt-2">
          <div className="flex items-center justify-between gap-3">
            <span>{progress.message}</span>
            <span className="font-medium text-white">{progress.percentText}</span>
          </div>
          <div className="h-2 w-full overflow-hidden rounded-full bg-slate-500/30">
            <div className="h-full rounded-full bg-primary" style={{ width: `${progress.barWidth}%` }} />
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function UpdatesSection({ binding, currentVersion }: { binding: SettingsBinding; currentVersion: string }) {
  const { settings, disabled, change } = binding;
  const appUpdate = appStore((state) => state.appUpdate);
  const appUpdateStatus = appStore((state) => state.appUpdateStatus);
  return (
    <SettingsSection icon={RefreshCw} title="Updates & Notifications">
      <SettingRow
        title="Desktop app updates"
        description={`${PRODUCT_NAME} keeps itself current through its private update service, without leaving the app.`}
        action={<UpdateButtons />}
      >
        <div className="grid gap-3 sm:grid-cols-3">
          <Fact label="Current version" value={`v${currentVersion}`} />
          <Fact label="Channel" value={settings.betaUpdates ? "beta" : "stable"} />
          <Fact label="Status" value={updateStatusText(appUpdateStatus)} />
        </div>
        {appUpdate ? <UpdateDetails appUpdate={appUpdate} /> : null}
      </SettingRow>
      <BoundToggle
        binding={binding}
        setting="autoUpdatePlugins"
        title="Auto-update plugins"
        description="Install curated plugin updates in the background when it is safe to do so."
      />
      <BoundToggle
        binding={binding}
        setting="betaUpdates"
        title="Beta updates"
        description="Receive early builds and experimental plugin metadata when available."
      />
      <SettingRow title="Notification preferences">
        <div className="space-y-2">
          {notificationBoxes.map((box) => (
            <label key={box.key} className="flex items-center gap-3 text-sm text-slate-300">
              <input
                type="checkbox"
                checked={Boolean(settings[box.key])}
                aria-disabled={disabled || undefined}
                onChange={(event) => change({ [box.key]: event.target.checked } as Partial<AppSettings>)}
                className="h-4 w-4 rounded border-white/20 accent-primary"
              />
              {box.label}
            </label>
          ))}
        </div>
      </SettingRow>
    </SettingsSection>
  );
}
