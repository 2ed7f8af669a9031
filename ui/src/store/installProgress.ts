import type { InstallProgressEvent, InstallResponse } from "../lib/types";

/** Options of one install: a curated package, overwriting, or a chosen release asset. */
export interface InstallOptions {
  packageId?: string | null;
  overwrite?: boolean | null;
  githubAssetName?: string | null;
  githubAssetUrl?: string | null;
}

export interface LastInstallRequest {
  pluginId: string;
  options: InstallOptions;
}

/** The progress record on show: a back-end event, or one the page made (whose `terminal` may be absent). */
export type InstallProgressRecord = Omit<InstallProgressEvent, "terminal"> & { terminal?: boolean | null };

export function preparingRecord(pluginId: string): InstallProgressRecord {
  return {
    pluginId,
    stage: "preparing",
    progress: 4,
    message: "Preparing installation",
    detail: "Starting plugin install workflow.",
  };
}

export function canceledRecord(pluginId: string, reply: InstallResponse): InstallProgressRecord {
  return {
    pluginId,
    stage: "canceled",
    progress: 100,
    message: "Download canceled",
    detail: reply.message,
    terminal: true,
  };
}

export function failedRecord(pluginId: string, error: string): InstallProgressRecord {
  return {
    pluginId,
    stage: "error",
    progress: 100,
    message: "Installation failed",
    detail: error,
    terminal: true,
  };
}

/** How an install was sourced, as the usage events name it. */
export function installSourceOf(options: InstallOptions): "github-release" | "catalog-package" | "auto" {
  if (options.githubAssetName || options.githubAssetUrl) {
    return "github-release";
  }
  if (options.packageId) {
    return "catalog-package";
  }
  return "auto";
}
