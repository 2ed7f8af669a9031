import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { classNames } from "../../lib/classNames";

export function SettingsSection({
  icon: Icon,
  title,
  tone,
  testId,
  children,
}: {
  icon: LucideIcon;
  title: string;
  tone?: "danger";
  testId?: string;
  children: ReactNode;
}) {
  return (
    <section
      data-testid={testId}
      className={classNames(
        "rounded-2xl border p-6 shadow-panel",
        tone === "danger" ? "border-red-500/30 bg-red-500/[0.06]" : "border-white/10 bg-white/[0.03]",
      )}
    >
      <h2 className="flex items-center gap-2 text-base font-semibold text-white">
        <Icon className={classNames("h-5 w-5", tone === "danger" ? "text-red-400" : "text-primary")} aria-hidden="true" />
        {title}
      </h2>
      <div className="mt-5 space-y-5">{children}</div>
    </section>
  );
}

export function SettingToggle({
  title,
  description,
  checked,
  disabled,
  onChange,
}: {
  title: string;
  description: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div className="min-w-0">
        <p className="text-sm font-medium text-white">{title}</p>
        <p className="mt-1 text-[13px] text-slate-400">{description}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={title}
        aria-disabled={disabled || undefined}
        onClick={() => {
          if (!disabled) {
            onChange(!checked);
          }
        }}
        className={classNames(
          "relative inline-flex h-6 w-11 shrink-0 items-center rounded-full border transition-colors aria-disabled:cursor-not-allowed aria-disabled:opacity-60",
          checked ? "border-primary bg-primary" : "border-white/10 bg-white/10",
        )}
      >
        <span
          aria-hidden="true"
          className={classNames(
            "inline-block h-4 w-4 rounded-full bg-white shadow transition-transform",
            checked ? "translate-x-6" : "translate-x-1",
          )}
        />
      </button>
    </div>
  );
}

export function SettingRow({
  title,
  description,
  action,
  children,
}: {
  title: string;
  description?: string;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="min-w-0">
          <p className="text-sm font-medium text-white">{title}</p>
          {description ? <p className="mt-1 text-[13px] text-slate-400">{description}</p> : null}
        </div>
        {action}
      </div>
      {children}
    </div>
  );
}
