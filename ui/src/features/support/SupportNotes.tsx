// What the support screen tells beside the form: the missing service, the
// outcome of a submission, and what a submission carries.

import { Mail } from "lucide-react";
import { Button } from "../../components/Button";
import type { SupportOutcome } from "./useSupportForm";

export function NoServiceNote() {
  return (
    <div role="note" data-testid="support-no-service" className="mt-5 rounded-xl border border-amber-500/30 bg-amber-500/10 p-4 text-sm">
      <p className="flex items-center gap-2 font-semibold text-amber-400">
        <Mail className="h-4 w-4" aria-hidden="true" />
        Support service not configured
      </p>
      <p className="mt-1 text-slate-300">
        This build has no support service to send requests to. Fill in the form, then open it in your mail app as a
        prefilled draft and send it from there.
      </p>
    </div>
  );
}

export function SubmitStatusBox({ outcome, onOpenMailApp }: { outcome: SupportOutcome; onOpenMailApp: () => void }) {
  if (outcome.status === "success") {
    return (
      <div
        role="status"
        data-testid="support-status"
        data-status="success"
        className="rounded-xl border border-emerald-500/30 bg-emerald-500/10 p-4 text-sm text-emerald-400"
      >
        {outcome.message}
      </div>
    );
  }
  if (outcome.status !== "error") {
    return null;
  }
  return (
    <div
      role="alert"
      data-testid="support-status"
      data-status="error"
      className="space-y-3 rounded-xl border border-red-500/30 bg-red-500/10 p-4 text-sm text-red-400"
    >
      <p>{outcome.message}</p>
      {outcome.fallbackMailto ? (
        <div className="flex flex-wrap items-center gap-3">
          <p className="text-slate-300">
            {`Open your mail app with a prefilled draft to ${outcome.fallbackEmail || "the support inbox"}.`}
          </p>
          <Button variant="outline" size="sm" onClick={onOpenMailApp}>
            Open mail app
          </Button>
        </div>
      ) : null}
    </div>
  );
}

const sentItems = [
  "• Flow type: problem report, feedback, or plugin request.",
  "• A required reply email and an optional short subject.",
  "• Your message content and plugin link for request submissions.",
  "• App version, detected OBS version, platform, and anonymous install ID.",
];

export function SentItemsAside() {
  return (
    <aside className="h-fit rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel">
      <h2 className="text-base font-semibold text-white">What gets sent</h2>
      <ul className="mt-3 space-y-2 text-sm text-slate-400">
        {sentItems.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </aside>
  );
}
