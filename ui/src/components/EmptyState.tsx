import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { ActionRow, type Action } from "./Action";

export interface EmptyStateProps {
  icon?: LucideIcon;
  title: string;
  description?: ReactNode;
  suggestions?: string[];
  primaryAction?: Action;
  secondaryAction?: Action;
}

export function EmptyState({ icon: Icon, title, description, suggestions, primaryAction, secondaryAction }: EmptyStateProps) {
  return (
    <div className="mx-auto flex w-full max-w-lg flex-col items-center rounded-2xl border border-white/10 bg-white/[0.03] px-8 py-10 text-center shadow-panel">
      {Icon ? (
        <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-xl border border-white/10 bg-white/[0.02] text-slate-300">
          <Icon className="h-6 w-6" aria-hidden />
        </div>
      ) : null}
      <h2 className="text-lg font-semibold text-white">{title}</h2>
      {description ? <p className="mt-2 text-sm text-slate-400">{description}</p> : null}
      {suggestions && suggestions.length > 0 ? (
        <div className="mt-5 w-full rounded-xl border border-white/10 bg-white/[0.02] p-4 text-left">
          <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">Suggested actions</p>
          <ul className="mt-2 space-y-1 text-sm text-slate-300">
            {suggestions.map((suggestion) => (
              <li key={suggestion}>{suggestion}</li>
            ))}
          </ul>
        </div>
      ) : null}
      <ActionRow primary={primaryAction} secondary={secondaryAction} className="mt-6 justify-center" />
    </div>
  );
}
