import { Fragment } from "react";
import { classNames } from "../lib/classNames";

export interface KeyHintProps {
  keys: readonly string[];
  className?: string;
}

/** Key caps for a keyboard shortcut, e.g. ⌘ + K. Purely visual. */
export function KeyHint({ keys, className }: KeyHintProps) {
  return (
    <span aria-hidden="true" className={classNames("inline-flex items-center gap-1 text-slate-500", className)}>
      {keys.map((key, index) => (
        <Fragment key={`${index}-${key}`}>
          {index > 0 ? <span className="text-[11px]">+</span> : null}
          <kbd className="inline-flex h-5 min-w-[20px] items-center justify-center rounded-md border border-white/10 bg-white/[0.04] px-1.5 font-sans text-[11px] font-medium text-slate-300">
            {key}
          </kbd>
        </Fragment>
      ))}
    </span>
  );
}
