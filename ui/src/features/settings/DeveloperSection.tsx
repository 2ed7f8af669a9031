import { Code2, Download, Trash2 } from "lucide-react";
import { appActions } from "../../components/appActions";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { SettingsSection } from "./SettingsSections";
import { BoundToggle, type SettingsBinding } from "./settingsBinding";

export function DeveloperSection({ binding, onAskReset }: { binding: SettingsBinding; onAskReset: () => void }) {
  const { disabled } = binding;
  return (
    <SettingsSection icon={Code2} title="Developer Options" tone="danger">
      <BoundToggle
        binding={binding}
        setting="developerMode"
        title="Enable Developer Mode"
        description="Reveal advanced diagnostics, compatibility metadata, and install troubleshooting details."
      />
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="secondary" aria-disabled={disabled || undefined} onClick={() => void appActions.clearCache()}>
          <Trash2 className="h-4 w-4" aria-hidden="true" />
          Clear Cache
        </Button>
        <Button variant="secondary" aria-disabled={disabled || undefined} onClick={() => void appActions.exportLogs()}>
          <Download className="h-4 w-4" aria-hidden="true" />
          Export Logs
        </Button>
        <Button variant="outline" className="ml-auto" data-testid="reset-app-data" aria-disabled={disabled || undefined} onClick={onAskReset}>
          Reset App Data
        </Button>
      </div>
    </SettingsSection>
  );
}

/** The question before the local app data is reset; it stays open until the reset has finished. */
export function ResetAppDataDialog({ open, busy, onClose }: { open: boolean; busy: boolean; onClose: () => void }) {
  return (
    <ConfirmDialog
      open={open}
      title="Reset local app data?"
      description="This resets the app's saved OBS path, tracked install history, and local preferences on this machine. It does not remove plugins or tools that are already installed on disk."
      confirmLabel="Reset App Data"
      cancelLabel="Keep Data"
      tone="danger"
      busy={busy}
      onCancel={onClose}
      onConfirm={() => {
        void (async () => {
          await appActions.resetAppData();
          onClose();
        })();
      }}
    />
  );
}
