// Install starts from the Dashboard, Installed and Updates screens go through
// here, so that one add-on is never installed twice at the same time from these
// screens, and "Update all" runs its updates one after the other.

import type { InstallOptions } from "../store";
import type { InstallResponse } from "../lib/types";
import { installPlugin } from "./installFlow";

/** Plugin ids whose install was started here and has not finished yet. */
const running = new Set<string>();
let passRunning = false;

export function isInstallRunning(pluginId: string): boolean {
  return running.has(pluginId);
}

export function isUpdatePassRunning(): boolean {
  return passRunning;
}

/**
 * Starts an install unless one of the same plugin is still running; resolves
 * with the store's result, or with nothing when the start was skipped.
 */
export async function startInstall(pluginId: string, options: InstallOptions): Promise<InstallResponse | undefined> {
  if (running.has(pluginId)) {
    return undefined;
  }
  running.add(pluginId);
  try {
    return await installPlugin(pluginId, options);
  } finally {
    running.delete(pluginId);
  }
}

export interface QueuedInstall {
  pluginId: string;
  options: InstallOptions;
}

/**
 * Installs each item in turn, waiting for one to finish before the next starts.
 * A failed or canceled install does not stop the pass (the store reports it).
 * A second pass asked for while one runs is refused; resolves with whether
 * this call ran a pass.
 */
export async function runInstallPass(items: readonly QueuedInstall[]): Promise<boolean> {
  if (passRunning) {
    return false;
  }
  passRunning = true;
  try {
    for (const item of items) {
      await startInstall(item.pluginId, item.options);
    }
  } finally {
    passRunning = false;
  }
  return true;
}

/** Forgets running installs and passes; used by tests between cases. */
export function resetInstallQueue(): void {
  running.clear();
  passRunning = false;
}
