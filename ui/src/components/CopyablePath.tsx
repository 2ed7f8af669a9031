import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { classNames } from "../lib/classNames";

export const COPIED_FEEDBACK_MS = 1500;

export interface CopyablePathProps {
  /** The full text that a copy writes to the clipboard. */
  value: string;
  /** What the block shows; the value itself by default. */
  displayValue?: string;
  /** Names the copied thing in the button's label ("Copy path to clipboard"). */
  copyLabel?: string;
  className?: string;
}

/** A path (or any value) in a selectable monospaced block, with a copy button. */
export function CopyablePath({ value, displayValue, copyLabel = "path", className }: CopyablePathProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) {
        clearTimeout(timer.current);
        timer.current = null;
      }
    };
  }, []);

  const stopTimer = () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };

  const copy = async () => {
    if (!value) {
      return;
    }
    try {
      if (!navigator.clipboard) {
        throw new Error("Clipboard unavailable");
      }
      await navigator.clipboard.writeText(value);
    } catch {
      if (mounted.current) {
        stopTimer();
        setCopied(false);
      }
      return;
    }
    if (!mounted.current) {
      return;
    }
    stopTimer();
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_FEEDBACK_MS);
  };

  const Icon = copied ? Check : Copy;
  return (
    <div className={classNames("flex min-w-0 items-stretch gap-2", className)}>
      <code className="ui-code-block min-w-0 flex-1 select-text break-all rounded-lg px-3 py-2 text-[12px] leading-5">
        {displayValue ?? value}
      </code>
      <button
        type="button"
        onClick={() => void copy()}
        aria-label={copied ? `${copyLabel} copied` : `Copy ${copyLabel} to clipboard`}
        title={copied ? "Copied" : "Copy path"}
        data-copied={copied ? "true" : "false"}
        className="ui-button-secondary inline-flex h-9 w-9 shrink-0 items-center justify-center self-start rounded-lg transition-colors"
      >
        <Icon className={classNames("h-4 w-4", copied && "text-emerald-500")} aria-hidden="true" />
      </button>
    </div>
  );
}
