import { Badge } from "../components/Badge";
import type { ObsDetectionState } from "../lib/types";

const OBS_VERSION_PATTERN = /(?:OBS(?: Studio)?\s*v?)(\d+(?:\.\d+){0,2})/i;

/** The detected OBS version: the detection's own, else one named in its message. */
export function obsVersionOf(detection: ObsDetectionState | null | undefined): string | null {
  if (!detection) {
    return null;
  }
  if (detection.obsVersion) {
    return detection.obsVersion;
  }
  return OBS_VERSION_PATTERN.exec(detection.message ?? "")?.[1] ?? null;
}

export interface ObsStatusBadgeProps {
  detection: ObsDetectionState | null | undefined;
}

export function ObsStatusBadge({ detection }: ObsStatusBadgeProps) {
  if (!detection?.isValid) {
    return (
      <Badge tone="warning" data-testid="obs-status">
        OBS not detected
      </Badge>
    );
  }
  const version = obsVersionOf(detection);
  return version ? (
    <Badge tone="success" data-testid="obs-status">{`OBS ${version}`}</Badge>
  ) : (
    <Badge tone="neutral" data-testid="obs-status">
      OBS detected
    </Badge>
  );
}
