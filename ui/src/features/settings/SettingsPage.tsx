import { useState } from "react";
import { appActions } from "../../components/appActions";
import { DeveloperSection, ResetAppDataDialog } from "./DeveloperSection";
import { AboutSection, ShortcutsSection, SupportCard } from "./InfoSections";
import { AppearanceSection, GeneralSection, ObsSection } from "./PreferenceSections";
import type { SettingsBinding } from "./settingsBinding";
import { UpdatesSection } from "./UpdatesSection";
import { PRODUCT_NAME } from "../../lib/catalogRules";
import { appStore } from "../../store";

/** Every user setting, the application's own updates and the developer options. */
export function SettingsPage() {
  const bootstrap = appStore((state) => state.bootstrap);
  const isSettingsWorking = appStore((state) => state.isSettingsWorking);
  const isSetupWorking = appStore((state) => state.isSetupWorking);
  const [confirmReset, setConfirmReset] = useState(false);

  if (!bootstrap) {
    return null;
  }
  const binding: SettingsBinding = {
    settings: bootstrap.settings,
    disabled: isSettingsWorking,
    // Controls stay focusable while a change is saved; what they ask for meanwhile is ignored.
    change: (patch) => {
      if (!appStore.getState().isSettingsWorking) {
        void appActions.updateSettings(patch);
      }
    },
  };
  const currentVersion = bootstrap.currentVersion || "0.0.0";

  return (
    <section data-testid="screen-settings" className="space-y-6 p-6">
      <header className="max-w-3xl">
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">Settings</p>
        <h1 className="mt-2 text-2xl font-semibold text-white">Manage your desktop utility preferences</h1>
        <p className="mt-2 text-sm text-slate-400">
          {`Control how ${PRODUCT_NAME} behaves on this machine, where it installs plugins, and how much experimental tooling you want visible while the product is still MVP-scoped.`}
        </p>
      </header>
      <ShortcutsSection />
      <SupportCard
        title="Open the in-app support screen"
        description="Report bugs, send feedback, or request a plugin from the desktop app."
        button="Open support"
      />
      <GeneralSection binding={binding} />
      <ObsSection
        binding={binding}
        detection={bootstrap.obsDetection}
        choosing={isSetupWorking}
        onChoosePath={() => void appActions.chooseObsDirectory()}
      />
      <AppearanceSection binding={binding} />
      <UpdatesSection binding={binding} currentVersion={currentVersion} />
      <SupportCard
        title="Open the in-app support center"
        description="Report desktop issues, share UI feedback, or request a new plugin from a dedicated screen that matches the rest of the product experience."
        button="Open support center"
      />
      <AboutSection currentVersion={currentVersion} />
      <DeveloperSection binding={binding} onAskReset={() => setConfirmReset(true)} />
      <ResetAppDataDialog open={confirmReset} busy={isSettingsWorking} onClose={() => setConfirmReset(false)} />
    </section>
  );
}
