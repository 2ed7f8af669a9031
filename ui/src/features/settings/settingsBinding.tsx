import type { AppSettings } from "../../lib/types";
import { SettingToggle } from "./SettingsSections";

/** What a settings section is given: the settings on show, whether a change may be made now, and how to make one. */
export interface SettingsBinding {
  settings: AppSettings;
  disabled: boolean;
  change(patch: Partial<AppSettings>): void;
}

type BooleanSetting = {
  [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never;
}[keyof AppSettings];

/** A switch bound to one on/off setting. */
export function BoundToggle({
  binding,
  setting,
  title,
  description,
}: {
  binding: SettingsBinding;
  setting: BooleanSetting;
  title: string;
  description: string;
}) {
  return (
    <SettingToggle
      title={title}
      description={description}
      checked={Boolean(binding.settings[setting])}
      disabled={binding.disabled}
      onChange={(value) => binding.change({ [setting]: value } as Partial<AppSettings>)}
    />
  );
}
