// The views of the phases in which an install ended without installing:
// failed, canceled, sent to review, or handed to an installer.

import { PlayCircle } from "lucide-react";
import { Button } from "../../components/Button";
import { isThemeEntry } from "../../lib/catalogRules";
import type { InstallResponse } from "../../lib/types";
import { InstallErrorCard } from "./InstallErrorCard";
import { CANCELED_SENTENCE, copyableLogs, textOrNull } from "./installRules";
import { Actions, OutcomeBox, SectionCard, type PhaseViewProps } from "./panelParts";

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard?.writeText(text);
  } catch {
    // Nothing to report: the logs stay on screen to copy by hand.
  }
}

export function FailedView({ progress, entry, onRetry, onOpenSource }: PhaseViewProps) {
  const logs = copyableLogs(progress);
  return (
    <InstallErrorCard
      pluginName={entry?.name}
      message={progress.message}
      logs={textOrNull(progress.detail) ?? textOrNull(progress.message)}
      onRetry={onRetry}
      onCopyLogs={logs ? () => void copyText(logs) : undefined}
      onReportIssue={onOpenSource}
    />
  );
}

export function CanceledView({ progress, buttons }: PhaseViewProps) {
  const detail = textOrNull(progress.detail);
  return (
    <>
      <OutcomeBox tone="warning">
        <p className="font-semibold text-white">Download canceled</p>
        <p>{CANCELED_SENTENCE}</p>
        {detail && detail !== CANCELED_SENTENCE ? <p>{detail}</p> : null}
      </OutcomeBox>
      <Actions>
        {buttons.viewPlugin}
        {buttons.close}
      </Actions>
    </>
  );
}

function ReviewPlanItems({ items }: { items: NonNullable<InstallResponse["reviewPlan"]>["items"] }) {
  return (
    <SectionCard title="Proposed files" testId="install-review-items">
      <ul className="space-y-2">
        {items.map((item, index) => (
          <li
            key={`${index}-${item.sourcePath}`}
            className="rounded-xl border border-white/10 bg-white/[0.02] p-3 text-[13px] text-slate-300"
          >
            <p className="break-all font-mono text-[12px] text-white">{item.sourcePath}</p>
            <p className="break-all font-mono text-[12px] text-slate-400">{`→ ${item.proposedDestination}`}</p>
            {textOrNull(item.reason) ? <p className="mt-1 break-words">{item.reason}</p> : null}
          </li>
        ))}
      </ul>
    </SectionCard>
  );
}

export function ReviewView({ progress, entry, reply, buttons }: PhaseViewProps) {
  const plan = reply?.reviewPlan ?? null;
  const summary = textOrNull(plan?.summary) ?? textOrNull(progress.detail) ?? textOrNull(progress.message);
  const theme = Boolean(entry && isThemeEntry(entry));
  return (
    <>
      <OutcomeBox tone="warning">
        <p className="font-semibold text-white">
          {theme ? "This archive looks like an OBS theme package and needs review." : "The package needs review."}
        </p>
        {summary ? <p>{summary}</p> : null}
      </OutcomeBox>
      {plan && plan.items.length > 0 ? <ReviewPlanItems items={plan.items} /> : null}
      <Actions>
        {buttons.source("Open Source Page")}
        {buttons.viewPlugin}
        {buttons.close}
      </Actions>
    </>
  );
}

export function ManualView({ progress, reply, buttons, onOpenInstaller }: PhaseViewProps) {
  const detail = textOrNull(progress.detail) ?? textOrNull(progress.message);
  return (
    <>
      <OutcomeBox tone="info">
        <p className="font-semibold text-white">
          {reply?.installerStarted ? "The installer is running outside the app." : "The installer is ready to open manually."}
        </p>
        {detail ? <p>{detail}</p> : null}
      </OutcomeBox>
      <Actions>
        {onOpenInstaller ? (
          <Button variant="primary" onClick={onOpenInstaller}>
            <PlayCircle className="h-4 w-4" aria-hidden="true" />
            Open installer manually
          </Button>
        ) : null}
        {buttons.source("View Source Page")}
        {buttons.viewPlugin}
        {buttons.close}
      </Actions>
    </>
  );
}
