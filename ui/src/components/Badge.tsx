import type { HTMLAttributes, ReactNode } from "react";
import { classNames } from "../lib/classNames";

export type BadgeTone = "neutral" | "primary" | "success" | "script" | "verified" | "warning" | "danger";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
  children?: ReactNode;
}

/** A small label coloured by the style sheet's badge tone. */
export function Badge({ tone = "neutral", className, children, ...rest }: BadgeProps) {
  return (
    <span
      className={classNames(
        "inline-flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full border px-2.5 py-0.5 text-[11px] font-semibold leading-4",
        `badge-tone-${tone}`,
        className,
      )}
      {...rest}
    >
      {children}
    </span>
  );
}
