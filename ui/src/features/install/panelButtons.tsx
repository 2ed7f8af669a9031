import { ExternalLink, FolderOpen } from "lucide-react";
import { Button } from "../../components/Button";
import { primaryInstallLocation } from "../../lib/catalogRules";
import type { InstallResponse, PluginCatalogEntry } from "../../lib/types";
import type { PanelButtons } from "./panelParts";

export interface PanelButtonInputs {
  entry: PluginCatalogEntry | null | undefined;
  reply: InstallResponse | null;
  canceling: boolean;
  onClose: () => void;
  onViewPlugin?: () => void;
  onOpenSource?: () => void;
  onOpenLocation?: (path: string) => void;
}

/** The panel's shared buttons; one whose action is not wired is left out. */
export function panelButtons(inputs: PanelButtonInputs): PanelButtons {
  const { onViewPlugin, onOpenSource, onOpenLocation } = inputs;
  const primaryLocation = primaryInstallLocation(inputs.entry, inputs.reply?.installedPlugin ?? null);
  return {
    close: (
      <Button variant="secondary" onClick={inputs.onClose} disabled={inputs.canceling} data-testid="install-close-action">
        Close
      </Button>
    ),
    viewPlugin: onViewPlugin ? (
      <Button variant="secondary" onClick={onViewPlugin}>
        View Plugin Details
      </Button>
    ) : null,
    openLocation:
      primaryLocation && onOpenLocation ? (
        <Button variant="primary" onClick={() => onOpenLocation(primaryLocation.path)}>
          <FolderOpen className="h-4 w-4" aria-hidden="true" />
          {primaryLocation.openLabel}
        </Button>
      ) : null,
    source: (label) =>
      onOpenSource ? (
        <Button variant="outline" onClick={onOpenSource}>
          <ExternalLink className="h-4 w-4" aria-hidden="true" />
          {label}
        </Button>
      ) : null,
  };
}
