// Texts of the Settings page's update block.

import type { AppUpdateProgressEvent } from "../../lib/types";

export const SETTINGS_LANGUAGES = ["English (US)", "Deutsch", "Español", "Français", "日本語"] as const;

/** "Not checked yet" before any check, else the status word with dashes as spaces. */
export function updateStatusText(status: string): string {
  return status === "idle" ? "Not checked yet" : status.replace(/-/g, " ");
}

export interface UpdateProgressView {
  message: string;
  percentText: string;
  /** Width of the bar in percent: the progress, never below 10 or above 100. */
  barWidth: number;
}

export function updateProgressView(progress: AppUpdateProgressEvent): UpdateProgressView {
  const percent = typeof progress.progressPercent === "number" && Number.isFinite(progress.progressPercent)
    ? progress.progressPercent
    : null;
  return {
    message: progress.message,
    percentText: percent === null ? "Working..." : `${Math.round(percent)}%`,
    barWidth: Math.min(100, Math.max(10, percent ?? 0)),
  };
}
