import { CopyablePath } from "./CopyablePath";
import { platformLabel } from "../lib/catalogRules";
import type { BootstrapPayload } from "../lib/types";

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-center justify-between gap-4 py-2 text-sm">
      <span className="text-slate-400">{label}</span>
      <span className="text-right font-medium text-white">{value}</span>
    </div>
  );
}

/** The OBS installation at a glance: path, validation, version, plugin target and platform. */
export function ObsStatusRows({ bootstrap }: { bootstrap: BootstrapPayload }) {
  const { obsDetection, settings } = bootstrap;
  return (
    <div data-testid="obs-status" className="space-y-3">
      <div>
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">Installation Path</p>
        <div className="mt-2">
          {settings.obsPath ? (
            <CopyablePath value={settings.obsPath} />
          ) : (
            <p className="text-sm text-slate-400">OBS path not configured yet.</p>
          )}
        </div>
      </div>
      <div className="divide-y divide-white/8">
        <Row label="Validation" value={obsDetection.isValid ? "Validated" : "Needs setup"} />
        <Row label="Version" value={obsDetection.obsVersion || "Unknown"} />
        <Row label="Plugin target" value={obsDetection.installTargetLabel || "Pending"} />
        <Row label="Platform" value={platformLabel(bootstrap.currentPlatform)} />
      </div>
    </div>
  );
}
