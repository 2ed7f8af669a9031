import type { ButtonHTMLAttributes, ReactNode } from "react";
import { classNames } from "../lib/classNames";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "outline" | "action";
export type ButtonSize = "sm" | "md" | "lg";

const sizeClasses: Record<ButtonSize, string> = {
  sm: "h-8 px-3 text-[13px]",
  md: "h-10 px-4 text-sm",
  lg: "h-11 px-5 text-sm",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  children?: ReactNode;
}

/**
 * A button. One marked `aria-disabled` (a control that is busy) stays in the
 * focus order, so the focus does not fall to the page, but does nothing when
 * pressed.
 */
export function Button({
  variant = "primary",
  size = "md",
  type = "button",
  className,
  children,
  onClick,
  ...rest
}: ButtonProps) {
  const inactive = rest["aria-disabled"] === true || rest["aria-disabled"] === "true";
  return (
    <button
      type={type}
      className={classNames(
        "inline-flex shrink-0 items-center justify-center gap-2 rounded-lg font-medium transition-colors disabled:cursor-not-allowed aria-disabled:cursor-not-allowed",
        `ui-button-${variant}`,
        sizeClasses[size],
        className,
      )}
      onClick={inactive ? (event) => event.preventDefault() : onClick}
      {...rest}
    >
      {children}
    </button>
  );
}
