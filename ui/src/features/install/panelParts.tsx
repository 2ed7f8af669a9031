// The pieces that the install panel's phase views are built from.

import type { ReactNode } from "react";
import { CircleCheck, Info, TriangleAlert } from "lucide-react";
import { classNames } from "../../lib/classNames";
import type { InstallResponse, PluginCatalogEntry } from "../../lib/types";
import type { InstallProgressRecord } from "../../store";

type BoxTone = "success" | "warning" | "info";

const BOX_CLASSES: Record<BoxTone, string> = {
  success: "border-emerald-500/30 bg-emerald-500/10",
  warning: "border-amber-500/30 bg-amber-500/10",
  info: "border-primary/30 bg-primary/10",
};

const BOX_ICONS: Record<BoxTone, { icon: typeof CircleCheck; colour: string }> = {
  success: { icon: CircleCheck, colour: "text-emerald-400" },
  warning: { icon: TriangleAlert, colour: "text-amber-400" },
  info: { icon: Info, colour: "text-primary" },
};

export function OutcomeBox({ tone, children }: { tone: BoxTone; children: ReactNode }) {
  const { icon: Icon, colour } = BOX_ICONS[tone];
  return (
    <div
      data-testid="install-outcome"
      data-tone={tone}
      className={classNames("flex gap-3 rounded-xl border p-4", BOX_CLASSES[tone])}
    >
      <Icon className={classNames("mt-0.5 h-5 w-5 shrink-0", colour)} aria-hidden="true" />
      <div className="min-w-0 flex-1 space-y-1 break-words text-sm text-slate-300">{children}</div>
    </div>
  );
}

export function Actions({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center justify-end gap-3 pt-1">{children}</div>;
}

export function SectionCard({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <h3 className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{title}</h3>
      <div className="mt-3 space-y-3">{children}</div>
    </section>
  );
}

/** The panel's buttons as a phase view places them; a button whose action is not wired is null. */
export interface PanelButtons {
  close: ReactNode;
  viewPlugin: ReactNode;
  openLocation: ReactNode;
  source(label: string): ReactNode;
}

/** What every phase view is given. */
export interface PhaseViewProps {
  progress: InstallProgressRecord;
  /** The catalog entry of the record's plugin; may be missing. */
  entry: PluginCatalogEntry | null | undefined;
  reply: InstallResponse | null;
  buttons: PanelButtons;
  onRetry?: () => void;
  onOpenSource?: () => void;
  onOpenInstaller?: () => void;
  onOpenLocation?: (path: string) => void;
  /** Shown while the install runs and a cancel action is wired: opens the confirmation. */
  onAskCancel?: () => void;
  canceling: boolean;
  cancelLabel: string;
}
