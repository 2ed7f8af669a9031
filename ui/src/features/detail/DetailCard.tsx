import type { ReactNode } from "react";
import { classNames } from "../../lib/classNames";

export interface DetailCardProps {
  title?: string;
  testId?: string;
  tone?: "default" | "amber";
  className?: string;
  children: ReactNode;
}

/** A section card of the detail page; an amber one carries a warning. */
export function DetailCard({ title, testId, tone = "default", className, children }: DetailCardProps) {
  return (
    <section
      data-testid={testId}
      className={classNames(
        "rounded-2xl border p-6 shadow-panel",
        tone === "amber" ? "border-amber-500/30 bg-amber-500/10" : "border-white/10 bg-white/[0.03]",
        className,
      )}
    >
      {title ? (
        <h2 className={classNames("text-base font-semibold", tone === "amber" ? "text-amber-300" : "text-white")}>
          {title}
        </h2>
      ) : null}
      <div className={title ? "mt-4" : undefined}>{children}</div>
    </section>
  );
}
