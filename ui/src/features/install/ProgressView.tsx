import { ShieldCheck } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { InstallStepper } from "./InstallStepper";
import { formatPercent, progressBarWidth, textOrNull } from "./installRules";
import type { PhaseViewProps } from "./panelParts";

/** An install under way: its message, the stepper, the progress bar and the cancel button. */
export function ProgressView({ progress, onAskCancel, canceling, cancelLabel }: PhaseViewProps) {
  const detail = textOrNull(progress.detail);
  const width = progressBarWidth(progress, false);
  return (
    <>
      <div className="rounded-xl border border-white/10 bg-white/[0.02] p-4">
        <p className="text-sm font-semibold text-white">{progress.message}</p>
        {detail ? <p className="mt-1 break-words text-sm text-slate-400">{detail}</p> : null}
      </div>
      <InstallStepper stage={progress.stage} />
      <div>
        <div className="flex items-center justify-between text-[13px]">
          <span className="text-slate-400">Progress</span>
          <span data-testid="install-percent" className="font-semibold text-white">
            {formatPercent(progress.progress)}
          </span>
        </div>
        <div className="mt-2 h-2 w-full overflow-hidden rounded-full bg-slate-500/30">
          <div className="h-full rounded-full bg-primary transition-all" style={{ width: `${Math.max(0, Math.min(100, width))}%` }} />
        </div>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <Badge tone="success">
          <ShieldCheck className="h-3.5 w-3.5" aria-hidden="true" />
          Safe install workflow
        </Badge>
        {onAskCancel ? (
          <Button variant="outline" onClick={onAskCancel} disabled={canceling} data-testid="install-cancel">
            {canceling ? "Canceling…" : cancelLabel}
          </Button>
        ) : null}
      </div>
    </>
  );
}
