// The settings sections of the machine's own preferences: general behaviour,
// the OBS Studio set-up and the appearance.

import { Check, FolderOpen, Palette, Settings2 } from "lucide-react";
import { Button } from "../../components/Button";
import { CopyablePath } from "../../components/CopyablePath";
import { PRODUCT_NAME } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import { SETTINGS_LANGUAGES } from "./settingsView";
import type { ObsDetectionState } from "../../lib/types";
import { SettingRow, SettingsSection } from "./SettingsSections";
import { BoundToggle, type SettingsBinding } from "./settingsBinding";

const themeTiles: Array<{ value: string; label: string; preview: string }> = [
  { value: "light", label: "Light", preview: "bg-white" },
  { value: "dark", label: "Dark", preview: "bg-slate-900" },
  { value: "system", label: "System", preview: "bg-gradient-to-r from-white to-slate-900" },
];

const scopes: Array<{ value: string; label: string }> = [
  { value: "user", label: "User Profile" },
  { value: "global", label: "Global (All Users)" },
];

export function GeneralSection({ binding }: { binding: SettingsBinding }) {
  const { settings, disabled, change } = binding;
  return (
    <SettingsSection icon={Settings2} title="General Settings">
      <BoundToggle
        binding={binding}
        setting="launchOnStartup"
        title="Launch on System Startup"
        description={`Automatically start ${PRODUCT_NAME} when you sign in.`}
      />
      <BoundToggle
        binding={binding}
        setting="minimizeToTray"
        title="Minimize to System Tray"
        description="Keep the app available in the background instead of fully closing it."
      />
      <SettingRow
        title="Interface Language"
        description="Choose the display language for the app UI."
        action={
          <select
            aria-label="Interface Language"
            value={settings.language}
            aria-disabled={disabled || undefined}
            onChange={(event) => change({ language: event.target.value })}
            className="h-10 rounded-lg border border-white/10 bg-background-dark px-3 text-sm text-white aria-disabled:cursor-not-allowed aria-disabled:opacity-60"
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
  );
}

function PluginTarget({ detection }: { detection: ObsDetectionState }) {
  if (!detection.installTargetPath) {
    return null;
  }
  return (
    <div data-testid="settings-plugin-target" className="rounded-xl border border-white/10 bg-white/[0.02] p-4">
      <p className="mb-2 text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">Plugin target</p>
      <CopyablePath
        value={detection.installTargetPath}
        displayValue={
          detection.installTargetLabel
            ? `${detection.installTargetLabel}: ${detection.installTargetPath}`
            : detection.installTargetPath
        }
      />
    </div>
  );
}

export function ObsSection({
  binding,
  detection,
  choosing,
  onChoosePath,
}: {
  binding: SettingsBinding;
  detection: ObsDetectionState;
  /** A setup action runs: the path cannot be changed meanwhile. */
  choosing: boolean;
  onChoosePath: () => void;
}) {
  const { settings, disabled, change } = binding;
  return (
    <SettingsSection icon={FolderOpen} title="OBS Studio Configuration">
      <SettingRow
        title="OBS Installation Path"
        description="Where OBS Studio is installed and validated on this device."
        action={
          <Button variant="outline" size="sm" aria-disabled={disabled || choosing || undefined} onClick={onChoosePath}>
            Change Path
          </Button>
        }
      >
        {settings.obsPath ? (
          <CopyablePath value={settings.obsPath} />
        ) : (
          <p className="text-sm text-slate-400">OBS has not been configured yet.</p>
        )}
        <PluginTarget detection={detection} />
      </SettingRow>
      <BoundToggle
        binding={binding}
        setting="autoDetectObsVersion"
        title="Auto-detect OBS version"
        description="Refresh compatibility messaging automatically when OBS changes."
      />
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
              aria-disabled={disabled || undefined}
              onClick={() => change({ installScope: scope.value })}
            >
              {scope.label}
            </Button>
          ))}
        </div>
      </SettingRow>
    </SettingsSection>
  );
}

export function AppearanceSection({ binding }: { binding: SettingsBinding }) {
  const { settings, disabled, change } = binding;
  return (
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
                aria-disabled={disabled || undefined}
                onClick={() => change({ theme: tile.value })}
                className={classNames(
                  "rounded-xl border-2 p-2 text-left transition-colors aria-disabled:cursor-not-allowed aria-disabled:opacity-60",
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
  );
}
