// The Diagnostics page's health check, computed from one bootstrap reply: the
// compatibility and file-integrity findings, the verdict, the integrity checks
// and the lines that seed and extend the in-page log.

import { isOutsideObsRange, platformLabel, trackedPairs, type TrackedPair } from "../../lib/catalogRules";
import type { BootstrapPayload } from "../../lib/types";

export type HealthTone = "success" | "warning" | "danger";

export interface HealthVerdict {
  label: string;
  text: string;
  tone: HealthTone;
}

export type LogLevel = "info" | "success" | "warning" | "error";

export interface DiagnosticLogLine {
  id: string;
  level: LogLevel;
  message: string;
  /** Local time of day, hh:mm:ss on a 24-hour clock. */
  timestamp: string;
}

export type IntegrityCheckStatus = "passed" | "warning" | "actionable";

export interface IntegrityCheck {
  id: "obs-installation" | "plugin-compatibility" | "missing-dependencies" | "broken-plugins";
  title: string;
  status: IntegrityCheckStatus;
  summary: string;
  /** The summary is a path, shown in a monospace line. */
  summaryIsPath?: boolean;
  actionLabel?: string;
  /** Route the action opens. */
  actionRoute?: string;
}

function plural(count: number, word: string): string {
  return count === 1 ? word : `${word}s`;
}

/** Installed records (with or without a catalog entry) whose tracked files are missing. */
export function missingFilesCount(bootstrap: BootstrapPayload): number {
  return bootstrap.installedPlugins.filter((record) => record.verificationStatus === "missing-files").length;
}

/** Tracked installs whose entry names an OBS range that the detected OBS version is outside of. */
export function outOfRangePairs(bootstrap: BootstrapPayload): TrackedPair[] {
  const obsVersion = bootstrap.obsDetection.obsVersion;
  if (!obsVersion) {
    return [];
  }
  return trackedPairs(bootstrap).filter(({ entry }) => isOutsideObsRange(entry, obsVersion));
}

export function issueCount(bootstrap: BootstrapPayload): number {
  const detection = bootstrap.obsDetection;
  return (
    (detection.isValid ? 0 : 1) +
    (detection.isSupported ? 0 : 1) +
    missingFilesCount(bootstrap) +
    outOfRangePairs(bootstrap).length
  );
}

export function healthVerdict(issues: number): HealthVerdict {
  if (issues <= 0) {
    return { label: "Healthy", text: "No issues detected", tone: "success" };
  }
  if (issues === 1) {
    return { label: "At Risk", text: "1 issue requires attention", tone: "warning" };
  }
  return { label: "Needs Attention", text: `${issues} issues require attention`, tone: "danger" };
}

export interface ObsVersionStat {
  value: string;
  text: string;
  tone: HealthTone;
}

export function obsVersionStat(bootstrap: BootstrapPayload): ObsVersionStat {
  const { obsVersion, isValid, isSupported } = bootstrap.obsDetection;
  const value = obsVersion || "Unknown";
  if (!isValid) {
    return { value, text: "Not detected", tone: "danger" };
  }
  return isSupported ? { value, text: "Up to date", tone: "success" } : { value, text: "Needs review", tone: "warning" };
}

export function integrityChecks(bootstrap: BootstrapPayload): IntegrityCheck[] {
  const { settings, obsDetection } = bootstrap;
  const outOfRange = outOfRangePairs(bootstrap);
  const missing = missingFilesCount(bootstrap);
  const obsPath = settings.obsPath;
  const installationSummary = obsPath || "OBS Studio is not configured on this device yet.";

  const checks: IntegrityCheck[] = [
    {
      id: "obs-installation",
      title: "OBS Installation Detected",
      status: obsDetection.isValid ? "passed" : "actionable",
      summary: installationSummary,
      summaryIsPath: Boolean(obsPath),
      ...(obsDetection.isValid ? {} : { actionLabel: "Fix Issue", actionRoute: "/settings" }),
    },
  ];

  const first = outOfRange[0];
  checks.push(
    first
      ? {
          id: "plugin-compatibility",
          title: "Plugin Compatibility",
          status: "actionable",
          summary: `${first.entry.name} v${first.record.installedVersion} is outside the recommended OBS range for ${
            obsDetection.obsVersion || "this OBS version"
          }.`,
          actionLabel: "Fix Issue",
          actionRoute: `/plugin/${first.entry.id}`,
        }
      : {
          id: "plugin-compatibility",
          title: "Plugin Compatibility",
          status: "passed",
          summary: "Managed plugins are within the detected OBS compatibility range.",
        },
  );

  checks.push(
    obsDetection.isValid
      ? {
          id: "missing-dependencies",
          title: "Missing Dependencies",
          status: "passed",
          summary: "Core OBS runtime files required for managed installs are present.",
        }
      : {
          id: "missing-dependencies",
          title: "Missing Dependencies",
          status: "warning",
          summary: "Dependency checks are limited until OBS Studio is configured.",
        },
  );

  checks.push(
    missing === 0
      ? {
          id: "broken-plugins",
          title: "Broken Plugins",
          status: "passed",
          summary: "No managed plugin file integrity issues were found in the current session.",
        }
      : {
          id: "broken-plugins",
          title: "Broken Plugins",
          status: "actionable",
          summary: `${missing} ${plural(missing, "managed install")} are missing tracked files and may need repair.`,
          actionLabel: "Retry",
          actionRoute: "/installed",
        },
  );
  return checks;
}

/** hh:mm:ss on a 24-hour clock in the user's locale. */
export function logTime(date: Date, locale?: string): string {
  return date.toLocaleTimeString(locale, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
}

type LineText = Pick<DiagnosticLogLine, "level" | "message">;

/** The six lines that open the log, stamped now + 0 to 5 seconds. */
export function initialLogLines(bootstrap: BootstrapPayload, now: Date = new Date()): DiagnosticLogLine[] {
  const { settings, obsDetection } = bootstrap;
  const outOfRange = outOfRangePairs(bootstrap);
  const missing = missingFilesCount(bootstrap);
  const names = outOfRange.map(({ entry }) => entry.name);

  const lines: LineText[] = [
    { level: "info", message: "Initializing system diagnostic scan..." },
    settings.obsPath
      ? { level: "info", message: `Scanning OBS path: ${settings.obsPath}` }
      : { level: "warning", message: "OBS path is not configured yet." },
    obsDetection.isValid
      ? { level: "success", message: "OBS installation validated." }
      : { level: "error", message: obsDetection.message || "OBS validation failed." },
    names.length > 0
      ? {
          level: "warning",
          message: `${names.join(", ")}${names.length === 1 ? " requires" : " require"} version review against the current OBS build.`,
        }
      : { level: "success", message: "Managed plugin compatibility checks passed." },
    missing > 0
      ? {
          level: "warning",
          message: `${missing} ${plural(missing, "managed installation")} reported missing tracked files.`,
        }
      : { level: "success", message: "No managed plugins are missing tracked files." },
    { level: "info", message: `Diagnostic summary generated for ${platformLabel(bootstrap.currentPlatform)}.` },
  ];
  return lines.map((line, offset) => ({
    ...line,
    id: `${line.level}-${offset}-${line.message}`,
    timestamp: logTime(new Date(now.getTime() + offset * 1000)),
  }));
}

export type ScanKind = "refresh" | "scan";

export const RUN_TEXTS: Readonly<Record<ScanKind, { start: string; end: string }>> = {
  refresh: { start: "Refreshing cached OBS detection and local catalog state...", end: "Refresh complete." },
  scan: { start: "Starting full diagnostic scan...", end: "Full diagnostic scan complete." },
};

/** What a run reports after the reload: the validation line and the file-integrity line. */
export function runFindings(bootstrap: BootstrapPayload | null): LineText[] {
  const detection = bootstrap?.obsDetection;
  const missing = bootstrap ? missingFilesCount(bootstrap) : 0;
  return [
    detection?.isValid
      ? { level: "success", message: "OBS install path validated." }
      : { level: "warning", message: detection?.message || "OBS validation still needs review." },
    missing > 0
      ? {
          level: "warning",
          message: `${missing} ${plural(missing, "managed installation")} still require file repair.`,
        }
      : { level: "success", message: "Managed install verification completed without file loss." },
  ];
}

/** A line appended by a run. */
export function runLogLine(level: LogLevel, message: string, timestamp: string, nowMs: number): DiagnosticLogLine {
  return { id: `${nowMs}-${level}-${message}`, level, message, timestamp };
}

export function logText(lines: readonly DiagnosticLogLine[]): string {
  return lines.map((line) => `[${line.timestamp}] ${line.message}`).join("\n");
}

/** "Not yet run", "Just now", or the locale's relative wording in minutes, hours or days. */
export function relativeScanTime(lastScan: string | null, now: Date = new Date(), locale?: string): string {
  if (!lastScan) {
    return "Not yet run";
  }
  const time = Date.parse(lastScan);
  if (Number.isNaN(time)) {
    return "Not yet run";
  }
  const minutes = Math.round((time - now.getTime()) / 60000);
  if (Math.abs(minutes) < 1) {
    return "Just now";
  }
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  if (Math.abs(minutes) < 60) {
    return format.format(minutes, "minute");
  }
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 24) {
    return format.format(hours, "hour");
  }
  return format.format(Math.round(hours / 24), "day");
}
