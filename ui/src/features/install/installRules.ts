// How the install banner and the install panel read the progress record on show
// and the last install reply: the phase of the install, the banner's summary,
// the stepper, the panel's title and the cancel texts. All functions are pure.

import {
  installKindLabel,
  isScriptEntry,
  isThemeEntry,
} from "../../lib/catalogRules";
import type { InstallResponse, PluginCatalogEntry } from "../../lib/types";
import type { InstallProgressRecord, LastInstallRequest } from "../../store/installProgress";

export type InstallPhase =
  | "cancelled"
  | "failed"
  | "review"
  | "manual"
  | "success"
  | "preparing"
  | "downloading"
  | "extracting"
  | "installing";

/** Phases in which the install is still under way. */
const ACTIVE_PHASES: ReadonlySet<InstallPhase> = new Set(["preparing", "downloading", "extracting", "installing"]);

/** Stages after which the back end sends nothing more for the install. */
const TERMINAL_STAGES: ReadonlySet<string> = new Set(["completed", "error", "canceled", "review", "manual"]);

/** Outside text counts only when it holds more than white space. */
export function textOrNull(value: string | null | undefined): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

function firstText(...values: Array<string | null | undefined>): string | null {
  for (const value of values) {
    const text = textOrNull(value);
    if (text !== null) {
      return text;
    }
  }
  return null;
}

/** The phase of an install, from the record on show and the last reply (first rule that applies). */
export function installPhase(
  progress: InstallProgressRecord | null | undefined,
  reply: InstallResponse | null | undefined,
): InstallPhase {
  const stage = progress?.stage ?? "";
  if (stage === "canceled" || reply?.code === "CANCELED") {
    return "cancelled";
  }
  if (stage === "error") {
    return "failed";
  }
  if (stage === "review" || reply?.reviewPlan) {
    return "review";
  }
  if (stage === "manual") {
    return "manual";
  }
  if (stage === "completed" && reply?.success === true) {
    return "success";
  }
  switch (stage) {
    case "preparing":
      return "preparing";
    case "downloading":
    case "verifying":
      return "downloading";
    case "extracting":
    case "inspecting":
      return "extracting";
    default:
      // Also "completed" while its reply has not arrived yet.
      return "installing";
  }
}

export function isActivePhase(phase: InstallPhase): boolean {
  return ACTIVE_PHASES.has(phase);
}

/** The completed install still needs the user: a manual step or files that did not verify. */
export function isFollowUpNeeded(reply: InstallResponse | null | undefined): boolean {
  const record = reply?.installedPlugin;
  if (!record) {
    return false;
  }
  return (
    record.status === "manual-step" ||
    record.verificationStatus === "unverified" ||
    record.verificationStatus === "missing-files"
  );
}

/** True for a record after which no further progress comes (the back end's flag or a final stage). */
export function isInstallProgressTerminal(progress: InstallProgressRecord | null | undefined): boolean {
  if (!progress) {
    return false;
  }
  return progress.terminal === true || TERMINAL_STAGES.has(progress.stage);
}

/**
 * The install shown ended with a refusal for which the back end sends no final
 * progress event (an existing-files conflict, a curated package that cannot be
 * installed here or only by hand): the record on show stays at its last running
 * stage although nothing runs any more.
 */
export function isEndedWithoutEvent(
  progress: InstallProgressRecord | null | undefined,
  reply: InstallResponse | null | undefined,
  request: LastInstallRequest | null | undefined,
): boolean {
  if (!progress || !reply || reply.success || reply.code === "CANCELED") {
    return false;
  }
  if (isInstallProgressTerminal(progress)) {
    return false;
  }
  return request?.pluginId === progress.pluginId;
}

/** The install is still under way: not terminal, in a running phase, and not ended by its reply. */
export function isInstallRunning(
  progress: InstallProgressRecord | null | undefined,
  reply: InstallResponse | null | undefined,
  request?: LastInstallRequest | null,
): boolean {
  if (!progress || progress.terminal === true) {
    return false;
  }
  return isActivePhase(installPhase(progress, reply)) && !isEndedWithoutEvent(progress, reply, request);
}

// ---- Banner ---------------------------------------------------------------------

export type InstallTone = "success" | "danger" | "warning" | "active";

export interface InstallStatusSummary {
  label: string;
  statusLine: string;
  detail: string | null;
  percentLabel: string;
  tone: InstallTone;
}

export function formatPercent(progress: number): string {
  return `${Math.round(Number.isFinite(progress) ? progress : 0)}%`;
}

/** What the install status banner says about the record on show. */
export function installStatusSummary(
  pluginName: string | null | undefined,
  progress: InstallProgressRecord,
  reply: InstallResponse | null | undefined,
): InstallStatusSummary {
  const label = pluginName?.trim() || "Plugin installation";
  const phase = installPhase(progress, reply);
  switch (phase) {
    case "success":
      return isFollowUpNeeded(reply)
        ? {
            label,
            statusLine: "Follow-up required",
            detail: firstText(progress.detail, reply?.message),
            percentLabel: "Attention",
            tone: "warning",
          }
        : {
            label,
            statusLine: "Installed successfully",
            detail: firstText(progress.detail, reply?.message),
            percentLabel: "Done",
            tone: "success",
          };
    case "failed":
      return {
        label,
        statusLine: "Installation failed",
        detail: firstText(progress.detail, progress.message, reply?.message),
        percentLabel: "Failed",
        tone: "danger",
      };
    case "cancelled":
      return {
        label,
        statusLine: "Installation canceled",
        detail: firstText(progress.detail, reply?.message),
        percentLabel: "Canceled",
        tone: "warning",
      };
    case "review":
      return {
        label,
        statusLine: "Review required",
        detail: firstText(reply?.reviewPlan?.summary, progress.detail, progress.message),
        percentLabel: "Review",
        tone: "warning",
      };
    case "manual":
      return reply?.installerStarted
        ? {
            label,
            statusLine: "Waiting for installer to complete",
            detail: firstText(progress.detail, "Complete the installer in the external window to continue."),
            percentLabel: "Waiting",
            tone: "warning",
          }
        : {
            label,
            statusLine: "Installer ready to open",
            detail: firstText(progress.detail, "Open the downloaded installer to continue."),
            percentLabel: "Ready",
            tone: "warning",
          };
    default:
      return {
        label,
        statusLine: progress.message,
        detail: firstText(progress.detail),
        percentLabel: formatPercent(progress.progress),
        tone: "active",
      };
  }
}

/** Width of a progress bar in percent: the progress, at least 100 once terminal, else at least 6. */
export function progressBarWidth(progress: InstallProgressRecord, terminal: boolean): number {
  const value = Number.isFinite(progress.progress) ? progress.progress : 0;
  return Math.min(100, Math.max(value, terminal ? 100 : 6));
}

// ---- Stepper --------------------------------------------------------------------

export const INSTALL_STEPS = [
  "Preparing",
  "Downloading",
  "Verifying",
  "Extracting",
  "Inspecting package",
  "Installing",
  "Launching installer",
] as const;

export type InstallStepState = "done" | "active" | "pending";

export interface InstallStep {
  number: number;
  label: string;
  state: InstallStepState;
}

/** The current step (1 to 7) of a stage. */
export function currentInstallStep(stage: string): number {
  switch (stage) {
    case "preparing":
      return 1;
    case "downloading":
      return 2;
    case "verifying":
      return 3;
    case "extracting":
      return 4;
    case "inspecting":
    case "review":
      return 5;
    case "launching-installer":
      return 7;
    default:
      return 6;
  }
}

export function installSteps(stage: string): InstallStep[] {
  const current = currentInstallStep(stage);
  return INSTALL_STEPS.map((label, index) => {
    const number = index + 1;
    const state: InstallStepState = number < current ? "done" : number === current ? "active" : "pending";
    return { number, label, state };
  });
}

// ---- Panel texts --------------------------------------------------------------------

/** Whether the install is (or installed) an OBS script, judged from everything known about it. */
export function isScriptInstall(
  entry: PluginCatalogEntry | null | undefined,
  reply: InstallResponse | null | undefined,
): boolean {
  return isScriptEntry(entry, reply?.installedPlugin ?? null, reply?.selectedAssetName ?? null);
}

export function installPanelTitle(
  phase: InstallPhase,
  entry: PluginCatalogEntry | null | undefined,
  reply: InstallResponse | null | undefined,
): string {
  const theme = Boolean(entry && isThemeEntry(entry));
  switch (phase) {
    case "failed":
      return "Installation failed";
    case "cancelled":
      return "Installation canceled";
    case "review":
      return theme ? "Theme review required" : "Review required";
    case "manual":
      return reply?.installerStarted ? "Waiting for installer to complete" : "Installer downloaded";
    case "success":
      if (isScriptInstall(entry, reply)) {
        return "OBS Script Installed";
      }
      if (isFollowUpNeeded(reply)) {
        return theme ? "Theme copied with follow-up required" : "Install completed with follow-up required";
      }
      return theme ? "Theme installed" : "Installation completed";
    default:
      return theme ? "Installing theme" : "Installing plugin";
  }
}

export function installPanelSubtitle(
  entry: PluginCatalogEntry | null | undefined,
  reply: InstallResponse | null | undefined,
): string {
  if (!entry) {
    return "Preparing installation";
  }
  const kind = installKindLabel(entry, reply?.installedPlugin ?? null, reply?.selectedAssetName ?? null);
  return `${entry.name} • ${kind} • v${entry.version}`;
}

export interface CancelTexts {
  label: string;
  description: string;
}

/** The cancel button's text and its confirmation's description, by phase. */
export function cancelTexts(phase: InstallPhase): CancelTexts {
  return phase === "preparing" || phase === "downloading"
    ? {
        label: "Cancel download",
        description:
          "This will stop the current download, remove any partial file, and return the plugin to a retryable state.",
      }
    : {
        label: "Stop install safely",
        description:
          "This will stop the install after the current step, clean temporary files where possible, and leave the plugin ready to retry.",
      };
}

/** The failure's message and detail that exist, one blank line apart; null when neither does. */
export function copyableLogs(progress: InstallProgressRecord): string | null {
  const parts = [textOrNull(progress.message), textOrNull(progress.detail)].filter(
    (part): part is string => part !== null,
  );
  return parts.length > 0 ? parts.join("\n\n") : null;
}

/** The page to send the user to for the plugin's source: the release the reply names first. */
export function installSourceUrl(
  entry: PluginCatalogEntry | null | undefined,
  reply: InstallResponse | null | undefined,
): string | null {
  if (!entry) {
    return null;
  }
  return firstText(
    reply?.githubReleaseUrl,
    entry.githubReleaseUrl,
    entry.manualInstallUrl,
    entry.sourceUrl,
    entry.homepageUrl,
  );
}

export const CANCELED_SENTENCE = "Download canceled. No files were installed.";
