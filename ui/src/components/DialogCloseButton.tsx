import { X } from "lucide-react";
import { classNames } from "../lib/classNames";

/** The "Close" cross in a dialog's corner; `className` places and sizes it. */
export function DialogCloseButton({
  onClick,
  disabled,
  className,
  testId,
}: {
  onClick: () => void;
  disabled?: boolean;
  className: string;
  testId?: string;
}) {
  return (
    <button
      type="button"
      aria-label="Close"
      data-testid={testId}
      onClick={onClick}
      disabled={disabled}
      className={classNames(
        "ui-button-ghost inline-flex items-center justify-center rounded-lg disabled:cursor-not-allowed",
        className,
      )}
    >
      <X className="h-4 w-4" aria-hidden="true" />
    </button>
  );
}
