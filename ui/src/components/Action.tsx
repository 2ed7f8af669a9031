import type { LucideIcon } from "lucide-react";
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
