// The version rule of an update check's or download's snapshot. It takes the
// semver package, which the page's entry script does not carry: the store
// loads this module beside the first check (see appStore.ts).

import lt from "semver/functions/lt";
import { coerceVersion } from "../lib/catalogRules";
import type { AppUpdateSnapshot } from "../lib/types";
import type { AppUpdateStatus } from "./appUpdate";

/** The page's status for a snapshot: the versions decide, unless the back end reports a final state. */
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
  if (minimum && lt(current, minimum)) {
    return "update-required";
  }
  if (lt(current, latest)) {
    return "update-available";
  }
  return "no-update";
}
