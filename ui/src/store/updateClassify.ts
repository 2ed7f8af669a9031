// The version rule of an update check's or download's snapshot. It takes the
// semver package, which the page's entry script does not carry: the store
// loads this module beside the first check (see appStore.ts).

import lt from "semver/functions/lt";
import { coerceVersion } from "../lib/catalogRules";
import type { AppUpdateSnapshot } from "../lib/types";
import type { AppUpdateStatus } from "./appUpdate";

/** The page's status for a snapshot: the versions decide, unless the back end reports a final state. Nothing older or equal is offered. */
export function classifyAppUpdate(snapshot: AppUpdateSnapshot): AppUpdateStatus {
  if (snapshot.status === "disabled" || snapshot.status === "failed" || snapshot.status === "ready-to-restart") {
    return snapshot.status;
  }
  const current = coerceVersion(snapshot.currentVersion);
  const latest = coerceVersion(snapshot.latestVersion);
  const minimum = coerceVersion(snapshot.minimumSupportedVersion);
  if (!current || !latest) {
    console.debug("classifyAppUpdate: Missing version info", {
      currentVersion: snapshot.currentVersion,
      latestVersion: snapshot.latestVersion,
      minimumSupportedVersion: snapshot.minimumSupportedVersion,
    });
    return snapshot.status;
  }
  // Only a newer build is offered, even when the minimum lies above this
  // build: going back to an older one is never an update.
  if (!lt(current, latest)) {
    return "no-update";
  }
  if (minimum && lt(current, minimum)) {
    return "update-required";
  }
  return "update-available";
}
