import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Clock3, LoaderCircle, MonitorPlay, RefreshCw, ScanSearch, ShieldCheck, TriangleAlert } from "lucide-react";
import { Button } from "../../components/Button";
import {
  RUN_TEXTS,
  healthVerdict,
  initialLogLines,
  integrityChecks,
  issueCount,
  logText,
  logTime,
  missingFilesCount,
  obsVersionStat,
  outOfRangePairs,
  relativeScanTime,
  runFindings,
  runLogLine,
  type DiagnosticLogLine,
  type LogLevel,
  type ScanKind,
} from "./diagnosticsRules";
import { appStore } from "../../store";
import { notify } from "../../components/notify";
import { ObsStatusRows } from "../../components/ObsStatusRows";
import { DiagnosticLogPanel, HealthStatCard, IntegrityCheckRow } from "./DiagnosticsCards";
import { appActions } from "../../components/appActions";

/** A health check of the OBS installation and the managed installs, with an in-page log. */
export function DiagnosticsPage() {
  const navigate = useNavigate();
  const bootstrap = appStore((state) => state.bootstrap);
  const [log, setLog] = useState<DiagnosticLogLine[]>([]);
  const [lastScan, setLastScan] = useState<string | null>(null);
  const [running, setRunning] = useState<ScanKind | null>(null);

  const outOfRange = useMemo(() => (bootstrap ? outOfRangePairs(bootstrap) : []), [bootstrap]);
  const missing = bootstrap ? missingFilesCount(bootstrap) : 0;

  // An empty log is seeded again whenever the state it describes changes.
  useEffect(() => {
    if (!bootstrap) {
      return;
    }
    setLog((current) => (current.length > 0 ? current : initialLogLines(bootstrap)));
  }, [bootstrap, outOfRange, missing]);

  if (!bootstrap) {
    return null;
  }

  const health = healthVerdict(issueCount(bootstrap));
  const obsStat = obsVersionStat(bootstrap);
  const checks = integrityChecks(bootstrap);

  const run = async (kind: ScanKind) => {
    setRunning(kind);
    const stamp = logTime(new Date());
    const append = (level: LogLevel, message: string) =>
      setLog((current) => [...current, runLogLine(level, message, stamp, Date.now())]);
    try {
      append("info", RUN_TEXTS[kind].start);
      await appActions.detectObs();
      append("success", "OBS detection completed.");
      await appActions.loadApp({ silent: true });
      for (const finding of runFindings(appStore.getState().bootstrap)) {
        append(finding.level, finding.message);
      }
      append("info", RUN_TEXTS[kind].end);
      setLastScan(new Date().toISOString());
    } finally {
      setRunning(null);
    }
  };

  const copyLogs = async () => {
    try {
      if (!navigator.clipboard) {
        throw new Error("Clipboard unavailable");
      }
      await navigator.clipboard.writeText(logText(log));
      notify.success("Diagnostic logs copied.");
    } catch {
      notify.error("Could not copy diagnostic logs.");
    }
  };

  const busy = running !== null;
  const spinner = <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />;
  const healthIcon = health.tone === "success" ? ShieldCheck : TriangleAlert;
  const healthIconClass =
    health.tone === "success" ? "text-primary" : health.tone === "danger" ? "text-red-400" : "text-amber-400";

  return (
    <section data-testid="screen-diagnostics" className="space-y-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">System Health Check</p>
          <h1 className="mt-2 text-2xl font-semibold text-white">Diagnostic Scan</h1>
          <p className="mt-2 text-sm text-slate-400">
            Identify and fix issues within your OBS Studio environment automatically.
          </p>
        </div>
        <Button variant="secondary" aria-disabled={busy || undefined} aria-busy={running === "refresh" || undefined} onClick={() => void run("refresh")}>
          {running === "refresh" ? spinner : <RefreshCw className="h-4 w-4" aria-hidden="true" />}
          Refresh
        </Button>
      </header>

      <div className="grid gap-4 md:grid-cols-3">
        <HealthStatCard
          label="Overall Health"
          value={health.label}
          text={health.text}
          tone={health.tone}
          icon={healthIcon}
          iconClassName={healthIconClass}
        />
        <HealthStatCard
          label="OBS Version"
          value={obsStat.value}
          text={obsStat.text}
          tone={obsStat.tone}
          icon={MonitorPlay}
          iconClassName="text-slate-400"
        />
        <HealthStatCard
          label="Last Full Scan"
          value={relativeScanTime(lastScan)}
          text={lastScan ? "Next scheduled: Manual refresh only" : "No scheduled scan"}
          icon={Clock3}
          iconClassName="text-slate-400"
        />
      </div>

      <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div>
            <h2 className="text-base font-semibold text-white">Active Integrity Checks</h2>
            <p className="mt-1 text-sm text-slate-400">
              Current install, compatibility, and managed file integrity checks.
            </p>
          </div>
          <span className="rounded-md border border-white/10 bg-white/[0.04] px-2 py-1 font-mono text-[11px] text-slate-400">
            DEBUG_MODE=OFF
          </span>
        </div>
        <div className="mt-4 space-y-3">
          {checks.map((check) => (
            <IntegrityCheckRow
              key={check.id}
              check={check}
              onAction={() => {
                if (check.actionRoute) {
                  navigate(check.actionRoute);
                }
              }}
            />
          ))}
        </div>
      </section>

      <div className="grid gap-6 lg:grid-cols-2">
        <DiagnosticLogPanel lines={log} onCopy={() => void copyLogs()} onClear={() => setLog([])} />
        <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
          <h2 className="mb-4 text-base font-semibold text-white">OBS Environment</h2>
          <ObsStatusRows bootstrap={bootstrap} />
        </section>
      </div>

      <footer className="flex flex-col items-center gap-3 pt-2">
        <Button
          size="lg"
          className="min-w-[220px]"
          aria-disabled={busy || undefined}
          aria-busy={running === "scan" || undefined}
          onClick={() => void run("scan")}
        >
          {running === "scan" ? spinner : <ScanSearch className="h-4 w-4" aria-hidden="true" />}
          Run Full Scan
        </Button>
        <p className="text-[13px] text-slate-500">A full scan may take up to 2 minutes depending on your library size.</p>
      </footer>
    </section>
  );
}
