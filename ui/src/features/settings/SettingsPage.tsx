import { useState } from "react";
import { useNavigate } from "react-router-dom";
import {
  Check,
  Code2,
  Download,
  FolderOpen,
  Info,
  Keyboard,
  LifeBuoy,
  LoaderCircle,
  Palette,
  RefreshCw,
  RotateCcw,
  Settings2,
  Trash2,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { CopyablePath } from "../../components/CopyablePath";
import { KeyHint } from "../../components/KeyHint";
import { PRODUCT_DISCLAIMER, PRODUCT_NAME, PRODUCT_TAGLINE, CATALOG_SUBTITLE } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import { SETTINGS_LANGUAGES, updateProgressView, updateStatusText } from "./settingsView";
import { keyboardShortcuts } from "./keyboardShortcuts";
import type { AppSettings } from "../../lib/types";
import { appStore } from "../../store";
import { SettingRow, SettingToggle, SettingsSection } from "./SettingsSections";

const themeTiles: Array<{ value: string; label: string; preview: string }> = [
  { value: "light", label: "Light", preview: "bg-white" },
  { value: "dark", label: "Dark", preview: "bg-slate-900" },
  { value: "system", label: "System", preview: "bg-gradient-to-r from-white to-slate-900" },
];

const scopes: Array<{ value: string; label: string }> = [
  { value: "user", label: "User Profile" },
  { value: "global", label: "Global (All Users)" },
];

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

function SupportCard({ icon, title, description, button }: { icon: LucideIcon; title: string; description: string; button: string }) {
  const navigate = useNavigate();
  return (
    <SettingsSection icon={icon} title="Support & Requests">
      <SettingRow
        title={title}
        description={description}
        action={
          <Button variant="secondary" size="sm" onClick={() => navigate("/feedback")}>
            {button}
          </Button>
        }
      />
    </SettingsSection>
  );
}

/** Every user setting, the application's own updates and the developer options. */
export function SettingsPage() {
  const bootstrap = appStore((state) => state.bootstrap);
  const isSettingsWorking = appStore((state) => state.isSettingsWorking);
  const isSetupWorking = appStore((state) => state.isSetupWorking);
  const appUpdate = appStore((state) => state.appUpdate);
  const appUpdateStatus = appStore((state) => state.appUpdateStatus);
  const appUpdateProgress = appStore((state) => state.appUpdateProgress);
  const isCheckingAppUpdate = appStore((state) => state.isCheckingAppUpdate);
  const isApplyingAppUpdate = appStore((state) => state.isApplyingAppUpdate);
  const [confirmReset, setConfirmReset] = useState(false);

  if (!bootstrap) {
    return null;
  }
  const { settings, obsDetection } = bootstrap;
  const store = appStore.getState();
  const disabled = isSettingsWorking;
  const change = (patch: Partial<AppSettings>) => void store.updateSettings(patch);
  const currentVersion = bootstrap.currentVersion || "0.0.0";
  const progress = appUpdateProgress ? updateProgressView(appUpdateProgress) : null;

  const toggle = (key: keyof AppSettings, title: string, description: string) => (
    <SettingToggle
      title={title}
      description={description}
      checked={Boolean(settings[key])}
      disabled={disabled}
      onChange={(value) => change({ [key]: value } as Partial<AppSettings>)}
    />
  );

  return (
    <section data-testid="screen-settings" className="space-y-6 p-6">
      <header className="max-w-3xl">
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">Settings</p>
        <h1 className="mt-2 text-2xl font-semibold text-white">Manage your desktop utility preferences</h1>
        <p className="mt-2 text-sm text-slate-400">
          {`Control how ${PRODUCT_NAME} behaves on this machine, where it installs plugins, and how much experimental tooling you want visible while the product is still MVP-scoped.`}
        </p>
      </header>

      <SettingsSection icon={Keyboard} title="Keyboard Shortcuts">
        <div className="divide-y divide-white/8">
          {keyboardShortcuts.map((shortcut) => (
            <div key={shortcut.title} data-testid="shortcut-row" className="flex items-center justify-between gap-4 py-3">
              <div className="min-w-0">
                <p className="text-sm font-medium text-white">{shortcut.title}</p>
                <p className="mt-0.5 text-[13px] text-slate-400">{shortcut.description}</p>
              </div>
              <KeyHint keys={shortcut.keys} />
            </div>
          ))}
        </div>
        <p className="text-[12px] text-slate-500">
          Shortcut handlers ignore active text inputs except the explicit search shortcuts.
        </p>
      </SettingsSection>

      <SupportCard
        icon={LifeBuoy}
        title="Open the in-app support screen"
        description="Report bugs, send feedback, or request a plugin from the desktop app."
        button="Open support"
      />

      <SettingsSection icon={Settings2} title="General Settings">
        {toggle("launchOnStartup", "Launch on System Startup", `Automatically start ${PRODUCT_NAME} when you sign in.`)}
        {toggle(
          "minimizeToTray",
          "Minimize to System Tray",
          "Keep the app available in the background instead of fully closing it.",
        )}
        <SettingRow
          title="Interface Language"
          description="Choose the display language for the app UI."
          action={
            <select
              aria-label="Interface Language"
              value={settings.language}
              disabled={disabled}
              onChange={(event) => change({ language: event.target.value })}
              className="h-10 rounded-lg border border-white/10 bg-background-dark px-3 text-sm text-white disabled:cursor-not-allowed disabled:opacity-60"
            >
              {SETTINGS_LANGUAGES.map((language) => (
                <option key={language} value={language}>
                  {language}
                </option>
              ))}
            </select>
          }
        />
      </SettingsSection>

      <SettingsSection icon={FolderOpen} title="OBS Studio Configuration">
        <SettingRow
          title="OBS Installation Path"
          description="Where OBS Studio is installed and validated on this device."
          action={
            <Button
              variant="outline"
              size="sm"
              disabled={disabled || isSetupWorking}
              onClick={() => void store.chooseObsDirectory()}
            >
              Change Path
            </Button>
          }
        >
          {settings.obsPath ? (
            <CopyablePath value={settings.obsPath} />
          ) : (
            <p className="text-sm text-slate-400">OBS has not been configured yet.</p>
          )}
          {obsDetection.installTargetPath ? (
            <div data-testid="settings-plugin-target" className="rounded-xl border border-white/10 bg-white/[0.02] p-4">
              <p className="mb-2 text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">Plugin target</p>
              <CopyablePath
                value={obsDetection.installTargetPath}
                displayValue={
                  obsDetection.installTargetLabel
                    ? `${obsDetection.installTargetLabel}: ${obsDetection.installTargetPath}`
                    : obsDetection.installTargetPath
                }
              />
            </div>
          ) : null}
        </SettingRow>
        {toggle(
          "autoDetectObsVersion",
          "Auto-detect OBS version",
          "Refresh compatibility messaging automatically when OBS changes.",
        )}
        <SettingRow
          title="Plugin Install Directory"
          description="The app decides this safely from your validated OBS setup, but you can still see which scope is currently active."
        >
          <div className="flex flex-wrap gap-2" role="group" aria-label="Plugin Install Directory">
            {scopes.map((scope) => (
              <Button
                key={scope.value}
                variant={settings.installScope === scope.value ? "primary" : "secondary"}
                aria-pressed={settings.installScope === scope.value}
                disabled={disabled}
                onClick={() => change({ installScope: scope.value })}
              >
                {scope.label}
              </Button>
            ))}
          </div>
        </SettingRow>
      </SettingsSection>

      <SettingsSection icon={Palette} title="App Appearance">
        <SettingRow title="Color Theme">
          <div data-testid="settings-theme" role="group" aria-label="Color Theme" className="grid max-w-xl grid-cols-3 gap-3">
            {themeTiles.map((tile) => {
              const active = settings.theme === tile.value;
              return (
                <button
                  key={tile.value}
                  type="button"
                  data-theme-value={tile.value}
                  aria-pressed={active}
                  disabled={disabled}
                  onClick={() => change({ theme: tile.value })}
                  className={classNames(
                    "rounded-xl border-2 p-2 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-60",
                    active ? "border-primary" : "border-white/10 hover:border-white/20",
                  )}
                >
                  <span className={classNames("relative block h-16 rounded-lg border border-white/10", tile.preview)}>
                    {active ? (
                      <span className="absolute right-1.5 top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-primary text-on-accent">
                        <Check className="h-3 w-3" aria-hidden="true" />
                      </span>
                    ) : null}
                  </span>
                  <span className="mt-2 block text-center text-sm font-medium text-white">{tile.label}</span>
                </button>
              );
            })}
          </div>
        </SettingRow>
        <SettingRow title="Accent Color">
          <div className="flex items-center gap-3">
            <span className="h-8 w-8 rounded-full bg-primary" aria-hidden="true" />
            <p className="text-[13px] text-slate-400">
              The app uses one system-style accent color to keep the interface clean and utility-focused.
            </p>
          </div>
        </SettingRow>
      </SettingsSection>

      <SettingsSection icon={RefreshCw} title="Updates & Notifications">
        <SettingRow
          title="Desktop app updates"
          description={`${PRODUCT_NAME} keeps itself current through its private update service, without leaving the app.`}
          action={
            <div className="flex flex-wrap gap-2">
              <Button
                variant="secondary"
                size="sm"
                disabled={isCheckingAppUpdate || appUpdateStatus === "downloading"}
                onClick={() => void store.checkForAppUpdate({ forcePrompt: true })}
              >
                {isCheckingAppUpdate ? (
                  <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
                ) : (
                  <RefreshCw className="h-4 w-4" aria-hidden="true" />
                )}
                Check for updates
              </Button>
              {appUpdateStatus === "update-available" ? (
                <Button size="sm" onClick={() => void store.downloadAppUpdate()}>
                  <Download className="h-4 w-4" aria-hidden="true" />
                  Update now
                </Button>
              ) : null}
              {appUpdateStatus === "ready-to-restart" ? (
                <Button size="sm" disabled={isApplyingAppUpdate} onClick={() => void store.installAppUpdate()}>
                  <RotateCcw className="h-4 w-4" aria-hidden="true" />
                  {isApplyingAppUpdate ? "Applying update..." : "Restart to finish updating"}
                </Button>
              ) : null}
            </div>
          }
        >
          <div className="grid gap-3 sm:grid-cols-3">
            <Fact label="Current version" value={`v${currentVersion}`} />
            <Fact label="Channel" value={settings.betaUpdates ? "beta" : "stable"} />
            <Fact label="Status" value={updateStatusText(appUpdateStatus)} />
          </div>
          {appUpdate ? (
            <div data-testid="settings-update-details" className="space-y-1 text-[13px] text-slate-400">
              {appUpdate.message ? <p>{appUpdate.message}</p> : null}
              {appUpdate.latestVersion ? (
                <p>
                  {`Latest release: v${appUpdate.latestVersion}`}
                  {appUpdate.minimumSupportedVersion
                    ? ` • minimum supported: v${appUpdate.minimumSupportedVersion}`
                    : ""}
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
                  <div className="h-2 w-full overflow-hidden rounded-full bg-white/10">
                    <div className="h-full rounded-full bg-primary" style={{ width: `${progress.barWidth}%` }} />
                  </div>
                </div>
              ) : null}
            </div>
          ) : null}
        </SettingRow>
        {toggle(
          "autoUpdatePlugins",
          "Auto-update plugins",
          "Install curated plugin updates in the background when it is safe to do so.",
        )}
        {toggle("betaUpdates", "Beta updates", "Receive early builds and experimental plugin metadata when available.")}
        <SettingRow title="Notification preferences">
          <div className="space-y-2">
            {notificationBoxes.map((box) => (
              <label key={box.key} className="flex items-center gap-3 text-sm text-slate-300">
                <input
                  type="checkbox"
                  checked={Boolean(settings[box.key])}
                  disabled={disabled}
                  onChange={(event) => change({ [box.key]: event.target.checked } as Partial<AppSettings>)}
                  className="h-4 w-4 rounded border-white/20 accent-primary"
                />
                {box.label}
              </label>
            ))}
          </div>
        </SettingRow>
      </SettingsSection>

      <SupportCard
        icon={LifeBuoy}
        title="Open the in-app support center"
        description="Report desktop issues, share UI feedback, or request a new plugin from a dedicated screen that matches the rest of the product experience."
        button="Open support center"
      />

      <SettingsSection icon={Info} title="About & Disclaimer">
        <div className="space-y-2">
          <p className="text-lg font-semibold text-white">{PRODUCT_NAME}</p>
          <p className="text-sm text-slate-300">{PRODUCT_TAGLINE}</p>
          <p className="text-sm text-slate-400">{`${CATALOG_SUBTITLE}.`}</p>
        </div>
        <div className="rounded-xl border border-amber-500/30 bg-amber-500/10 p-4">
          <p className="flex items-center gap-2 text-sm font-semibold text-amber-400">
            <TriangleAlert className="h-4 w-4" aria-hidden="true" />
            Third-party notice
          </p>
          <p className="mt-1 text-[13px] text-slate-300">{PRODUCT_DISCLAIMER}</p>
        </div>
        <p className="text-[13px] text-slate-500">{`Current app version: v${currentVersion}`}</p>
      </SettingsSection>

      <SettingsSection icon={Code2} title="Developer Options" tone="danger">
        {toggle(
          "developerMode",
          "Enable Developer Mode",
          "Reveal advanced diagnostics, compatibility metadata, and install troubleshooting details.",
        )}
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="secondary" disabled={disabled} onClick={() => void store.clearCache()}>
            <Trash2 className="h-4 w-4" aria-hidden="true" />
            Clear Cache
          </Button>
          <Button variant="secondary" disabled={disabled} onClick={() => void store.exportLogs()}>
            <Download className="h-4 w-4" aria-hidden="true" />
            Export Logs
          </Button>
          <Button
            variant="outline"
            className="ml-auto"
            data-testid="reset-app-data"
            disabled={disabled}
            onClick={() => setConfirmReset(true)}
          >
            Reset App Data
          </Button>
        </div>
      </SettingsSection>

      <ConfirmDialog
        open={confirmReset}
        title="Reset local app data?"
        description="This resets the app's saved OBS path, tracked install history, and local preferences on this machine. It does not remove plugins or tools that are already installed on disk."
        confirmLabel="Reset App Data"
        cancelLabel="Keep Data"
        tone="danger"
        busy={isSettingsWorking}
        onCancel={() => setConfirmReset(false)}
        onConfirm={() => {
          void (async () => {
            await appStore.getState().resetAppData();
            setConfirmReset(false);
          })();
        }}
      />
    </section>
  );
}
