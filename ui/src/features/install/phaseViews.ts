import type { ComponentType } from "react";
import type { InstallPhase } from "./installRules";
import { CanceledView, FailedView, ManualView, ReviewView } from "./OutcomeViews";
import type { PhaseViewProps } from "./panelParts";
import { ProgressView } from "./ProgressView";
import { SuccessView } from "./SuccessView";

/** The install panel's body for each phase. */
export const PHASE_VIEWS: Record<InstallPhase, ComponentType<PhaseViewProps>> = {
  success: SuccessView,
  failed: FailedView,
  cancelled: CanceledView,
  review: ReviewView,
  manual: ManualView,
  preparing: ProgressView,
  downloading: ProgressView,
  extracting: ProgressView,
  installing: ProgressView,
};
