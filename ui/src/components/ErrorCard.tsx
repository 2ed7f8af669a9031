import type { ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { classNames } from "../lib/classNames";
import { ActionRow, type Action } from "./Action";

export interface ErrorCardProps {
  title: string;
  description?: string;
  tone?: "danger" | "warning";
  details?: string;
  primaryAction?: Action;
  secondaryAction?: Action;
  children?: ReactNode;
  testId?: string;
  detailsTestId?: string;
}

export function ErrorCard({
  title,
  description,
  tone = "danger",
  details,
  primaryAction,
  secondaryAction,
  children,
  testId,
  detailsTestId,
}: ErrorCardProps) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className="w-full max-w-2xl rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel"
    >
      <div className="flex items-start gap-4">
        <div
          className={classNames(
            "flex h-10 w-10 shrink-0 items-center justify-center rounded-xl",
            tone === "danger" ? "bg-red-500/10 text-red-400" : "bg-amber-500/10 text-amber-400",
          )}
        >
          <TriangleAlert className="h-5 w-5" aria-hidden />
        </div>
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-white">{title}</h2>
          {description ? <p className="mt-1 text-sm text-slate-400">{description}</p> : null}
        </div>
      </div>
      {details ? (
        <pre
          data-testid={detailsTestId}
          className="ui-code-block mt-4 max-h-64 overflow-auto whitespace-pre-wrap break-words rounded-xl p-4 text-[13px]"
        >
          {details}
        </pre>
      ) : null}
      {children}
      <ActionRow primary={primaryAction} secondary={secondaryAction} className="mt-5" />
    </div>
  );
}
