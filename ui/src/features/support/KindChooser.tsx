import { MessageSquare, Siren, Sparkles, type LucideIcon } from "lucide-react";
import { classNames } from "../../lib/classNames";
import { supportKinds, type SupportKindId } from "./supportRequest";

export const kindIcons: Record<SupportKindId, LucideIcon> = {
  "problem-report": Siren,
  "general-feedback": MessageSquare,
  "plugin-request": Sparkles,
};

/** The three request kinds as tiles; the chosen one is pressed. */
export function KindChooser({
  idPrefix,
  selected,
  onChoose,
}: {
  idPrefix: string;
  selected: SupportKindId;
  onChoose: (id: SupportKindId) => void;
}) {
  return (
    <div className="grid gap-4 md:grid-cols-3" role="group" aria-label="Request type">
      {supportKinds.map((item) => {
        const Icon = kindIcons[item.id];
        const isSelected = item.id === selected;
        return (
          <button
            key={item.id}
            type="button"
            data-testid="support-kind"
            data-kind={item.id}
            aria-pressed={isSelected}
            onClick={() => onChoose(item.id)}
            className={classNames(
              "rounded-2xl border p-5 text-left transition-colors",
              isSelected ? "border-primary bg-primary/10" : "border-white/10 bg-white/[0.03] hover:border-white/20",
            )}
          >
            <Icon className={classNames("h-5 w-5", isSelected ? "text-primary" : "text-slate-400")} aria-hidden="true" />
            <p id={`${idPrefix}-kind-${item.id}`} className="mt-3 text-sm font-semibold text-white">
              {item.label}
            </p>
            <p id={`${idPrefix}-kind-${item.id}-text`} className="mt-1 text-[13px] text-slate-400">
              {item.description}
            </p>
          </button>
        );
      })}
    </div>
  );
}
