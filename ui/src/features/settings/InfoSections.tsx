// The settings sections that only inform or lead elsewhere: the keyboard
// shortcuts, the way to the support screen, and the about box.

import { useNavigate } from "react-router-dom";
import { Info, Keyboard, LifeBuoy, TriangleAlert } from "lucide-react";
import { Button } from "../../components/Button";
import { KeyHint } from "../../components/KeyHint";
import { CATALOG_SUBTITLE, PRODUCT_DISCLAIMER, PRODUCT_NAME, PRODUCT_TAGLINE } from "../../lib/catalogRules";
import { keyboardShortcuts } from "./keyboardShortcuts";
import { SettingRow, SettingsSection } from "./SettingsSections";

export function ShortcutsSection() {
  return (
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
      <p className="text-[12px] text-slate-500">Shortcut handlers ignore active text inputs except the explicit search shortcuts.</p>
    </SettingsSection>
  );
}

export function SupportCard({ title, description, button }: { title: string; description: string; button: string }) {
  const navigate = useNavigate();
  return (
    <SettingsSection icon={LifeBuoy} title="Support & Requests">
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

export function AboutSection({ currentVersion }: { currentVersion: string }) {
  return (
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
  );
}
