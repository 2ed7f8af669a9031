import type { LucideIcon } from "lucide-react";
import { Check, TriangleAlert } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { classNames } from "../../lib/classNames";
import type { DiagnosticLogLine, HealthTone, IntegrityCheck, LogLevel } from "./diagnosticsRules";

const toneText: Record<HealthTone, string> = {
  success: "text-emerald-400",
  warning: "text-amber-400",
  danger: "text-red-400",
};

export interface HealthStatCardProps {
  label: string;
  value: string;
  text: string;
  tone?: HealthTone;
  icon: LucideIcon;
  iconClassName?: string;
}

export function HealthStatCard({ label, value, text, tone, icon: Icon, iconClassName }: HealthStatCardProps) {
  return (
    <div
      data-testid="health-stat"
      className="flex items-start justify-between gap-4 rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel"
    >
      <div className="min-w-0">
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{label}</p>
        <p className={classNames("mt-2 text-2xl font-semibold", tone ? toneText[tone] : "text-white")}>{value}</p>
        <p className="mt-1 text-sm text-slate-400">{text}</p>
      </div>
      <Icon className={classNames("h-6 w-6 shrink-0", iconClassName)} aria-hidden="true" />
    </div>
  );
}

export function IntegrityCheckRow({ check, onAction }: { check: IntegrityCheck; onAction: () => void }) {
  const passed = check.status === "passed";
  return (
    <div
      data-testid="integrity-check"
      data-check-id={check.id}
      data-status={check.status}
      className="flex flex-wrap items-center gap-4 rounded-xl border border-white/10 bg-white/[0.02] p-4"
    >
      <span
        className={classNames(
          "flex h-9 w-9 shrink-0 items-center justify-center rounded-full",
          passed ? "bg-primary/15 text-primary" : "bg-amber-500/15 text-amber-400",
        )}
      >
        {passed ? <Check className="h-4 w-4" aria-hidden="true" /> : <TriangleAlert className="h-4 w-4" aria-hidden="true" />}
      </span>
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-white">{check.title}</p>
        <p className={classNames("mt-1 break-all text-[13px] text-slate-400", check.summaryIsPath && "font-mono")}>
          {check.summary}
        </p>
      </div>
      {check.status === "actionable" ? (
        <Button size="sm" onClick={onAction}>
          {check.actionLabel || "Fix Issue"}
        </Button>
      ) : passed ? (
        <Badge tone="success">Passed</Badge>
      ) : (
        <Badge tone="warning">Warning</Badge>
      )}
    </div>
  );
}

const levelText: Record<LogLevel, string> = {
  info: "text-slate-400",
  success: "text-primary",
  warning: "text-amber-400",
  error: "text-red-400",
};

export interface DiagnosticLogPanelProps {
  lines: readonly DiagnosticLogLine[];
  onCopy: () => void;
  onClear: () => void;
}

export function DiagnosticLogPanel({ lines, onCopy, onClear }: DiagnosticLogPanelProps) {
  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-base font-semibold text-white">Diagnostic Logs</h2>
          <p className="mt-1 text-sm text-slate-400">Recent scan output and integrity messages.</p>
        </div>
        <div className="flex gap-2">
          <Button variant="ghost" size="sm" onClick={onCopy}>
            Copy logs
          </Button>
          <Button variant="ghost" size="sm" onClick={onClear}>
            Clear
          </Button>
        </div>
      </div>
      <div
        data-testid="diagnostic-log"
        className="ui-code-block mt-4 max-h-72 overflow-y-auto rounded-xl p-4 font-mono text-[12px] leading-6"
      >
        {lines.length === 0 ? (
          <p className="text-slate-500">No diagnostic output yet.</p>
        ) : (
          lines.map((line, index) => (
            <p key={`${index}:${line.id}`} data-level={line.level} className={levelText[line.level]}>
              {`[${line.timestamp}] ${line.message}`}
            </p>
          ))
        )}
      </div>
    </section>
  );
}
