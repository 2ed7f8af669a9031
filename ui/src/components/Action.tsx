import type { LucideIcon } from "lucide-react";
import { classNames } from "../lib/classNames";
import { Button, type ButtonVariant } from "./Button";

/** A button offered by an empty state or an error card. */
export interface Action {
  label: string;
  icon?: LucideIcon;
  variant?: ButtonVariant;
  disabled?: boolean;
  onClick: () => void;
}

export function ActionButton({ action }: { action: Action }) {
  const Icon = action.icon;
  return (
    <Button variant={action.variant ?? "secondary"} disabled={action.disabled} onClick={action.onClick}>
      {Icon ? <Icon className="h-4 w-4" aria-hidden /> : null}
      {action.label}
    </Button>
  );
}

/** The primary and secondary actions side by side; nothing when neither is given. */
export function ActionRow({
  primary,
  secondary,
  className,
}: {
  primary?: Action;
  secondary?: Action;
  className: string;
}) {
  if (!primary && !secondary) {
    return null;
  }
  return (
    <div className={classNames("flex flex-wrap items-center gap-3", className)}>
      {primary ? <ActionButton action={primary} /> : null}
      {secondary ? <ActionButton action={secondary} /> : null}
    </div>
  );
}
