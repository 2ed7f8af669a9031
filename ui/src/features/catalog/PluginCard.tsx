import { memo, useCallback, useId, type MouseEvent } from "react";
import { ArrowUpCircle, BadgeCheck, Download, RotateCcw } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { PluginIcon } from "../../components/PluginIcon";
import { FACT_SEPARATOR } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import type { CatalogViewMode } from "../../store";
import { cardModelOf, type CardAction, type CardChip, type CardModel } from "./catalogModel";

export interface PluginCardProps {
  platform: string;
  record: InstalledPluginRecord | undefined;
  entry: PluginCatalogEntry;
  viewMode: CatalogViewMode;
  onInstall: (entry: PluginCatalogEntry, record: InstalledPluginRecord | undefined) => void;
  onSelect: (entry: PluginCatalogEntry) => void;
}

// The icons a card draws the same way whatever its entry, made once: a card
// drawn again for another entry leaves them as they are.
const VERIFIED_ICON = <BadgeCheck className="h-3 w-3" aria-hidden="true" />;
const ACTION_ICONS = {
  update: <ArrowUpCircle className="h-4 w-4" aria-hidden="true" />,
  reinstall: <RotateCcw className="h-4 w-4" aria-hidden="true" />,
  install: <Download className="h-4 w-4" aria-hidden="true" />,
};

function CardIcon({ entry, size }: { entry: PluginCatalogEntry; size: "grid" | "list" }) {
  return (
    <div
      className={classNames(
        "catalog-card-icon flex shrink-0 items-center justify-center overflow-hidden rounded-xl border text-slate-300",
        size === "grid" ? "h-12 w-12" : "h-11 w-11",
      )}
    >
      {entry.iconUrl ? (
        // Keyed by its address: a card drawn again for another entry gets a
        // new image element, never the last entry's picture until the new
        // one has loaded.
        <img
          key={entry.iconUrl}
          src={entry.iconUrl}
          alt={`${entry.name} icon`}
          loading="lazy"
          decoding="async"
          className="h-full w-full object-cover"
        />
      ) : (
        <PluginIcon iconKey={entry.iconKey} className="h-5 w-5" />
      )}
    </div>
  );
}

function MetaLine({ items }: { items: readonly string[] }) {
  if (items.length === 0) {
    return null;
  }
  return (
    // Wraps rather than cuts: the platform list can be longer than a grid card is wide.
    <p data-testid="catalog-item-meta" className="break-words text-[12px] text-slate-500">
      {items.join(FACT_SEPARATOR)}
    </p>
  );
}

function Chips({ chips, id }: { chips: readonly CardChip[]; id?: string }) {
  if (chips.length === 0) {
    // An entry without chips (no category, not verified) keeps the row's
    // height, so every card of a view is as tall as the list expects.
    return <div aria-hidden="true" className="h-[22px]" />;
  }
  return (
    // Chips are keyed by their place: a card drawn again for another entry
    // keeps its chips' elements and only changes their text and tone.
    <div id={id} data-testid="catalog-item-chips" className="flex flex-wrap gap-1.5">
      {chips.map((chip, index) => (
        <Badge key={index} tone={chip.tone}>
          {chip.verified ? VERIFIED_ICON : null}
          {chip.text}
        </Badge>
      ))}
    </div>
  );
}

/** The card's install, update or state action. */
export function PluginCardAction({
  action,
  onInstall,
  className,
  stateId,
}: {
  action: CardAction;
  onInstall: () => void;
  className?: string;
  /** The id of the state badge, which describes the card's link. */
  stateId?: string;
}) {
  if (action.kind === "badge") {
    return (
      // Wraps inside the card's footer rather than running out of its pill.
      <Badge
        id={stateId}
        tone={action.tone}
        data-testid="catalog-item-state"
        className="max-w-full justify-center !whitespace-normal text-center"
      >
        {action.text}
      </Badge>
    );
  }
  const icon = action.update
    ? ACTION_ICONS.update
    : action.text === "Re-install"
      ? ACTION_ICONS.reinstall
      : ACTION_ICONS.install;
  // The click goes on to the card, which opens the plugin's page behind the install panel.
  return (
    <Button
      size="sm"
      variant={action.update ? "primary" : "action"}
      onClick={onInstall}
      className={className}
      data-testid="catalog-item-action"
    >
      {icon}
      {action.text}
    </Button>
  );
}

interface CardBodyProps {
  entry: PluginCatalogEntry;
  model: CardModel;
  onInstall: () => void;
  /** The prefix of the ids of the parts that describe the card's link. */
  ids: string;
}

/**
 * The card's name as the link to the plugin's page. Its box is stretched over
 * the whole card, so a click anywhere on the card lands on it; the action
 * button lies above it. The card's state (chips, footer, state badge) is its
 * description. The click goes on to the card, which opens the page.
 */
function CardLink({ entry, ids, className }: { entry: PluginCatalogEntry; ids: string; className: string }) {
  return (
    <h2 dir="auto" className={className}>
      <a
        href={`#/plugin/${encodeURIComponent(entry.id)}`}
        data-testid="catalog-item-link"
        aria-describedby={`${ids}-chips ${ids}-footer ${ids}-state`}
        onClick={(event: MouseEvent) => event.preventDefault()}
        className="outline-none after:absolute after:inset-0 after:rounded-2xl after:content-[''] focus-visible:after:ring-2 focus-visible:after:ring-primary/40"
      >
        {entry.name}
      </a>
    </h2>
  );
}

const GridCardBody = memo(function GridCardBody({ entry, model, onInstall, ids }: CardBodyProps) {
  return (
    <>
      <div className="flex items-start gap-3">
        <CardIcon entry={entry} size="grid" />
        <div className="min-w-0 flex-1 space-y-1">
          <CardLink
            entry={entry}
            ids={ids}
            className="line-clamp-2 text-[15px] font-semibold leading-5 text-white [overflow-wrap:anywhere]"
          />
          <MetaLine items={model.meta} />
        </div>
      </div>
      {entry.description ? (
        <p className="line-clamp-2 text-[13px] leading-5 text-slate-400">{entry.description}</p>
      ) : null}
      <Chips id={`${ids}-chips`} chips={model.chips} />
      <div className="mt-auto flex items-center justify-between gap-3 border-t border-white/10 pt-3">
        <p id={`${ids}-footer`} data-testid="catalog-item-footer" className="min-w-0 truncate text-[12px] text-slate-400">
          {model.footerText}
        </p>
        <div className="relative z-10 flex w-[132px] shrink-0 justify-end [&>*]:w-full">
          <PluginCardAction action={model.action} onInstall={onInstall} stateId={`${ids}-state`} />
        </div>
      </div>
    </>
  );
});

const ListCardBody = memo(function ListCardBody({ entry, model, onInstall, ids }: CardBodyProps) {
  return (
    <>
      <CardIcon entry={entry} size="list" />
      <div className="min-w-0 flex-1 space-y-1.5">
        <CardLink entry={entry} ids={ids} className="truncate text-[15px] font-semibold text-white" />
        {entry.description ? <p className="text-[13px] leading-5 text-slate-400">{entry.description}</p> : null}
        <MetaLine items={model.meta} />
        <Chips id={`${ids}-chips`} chips={model.listChips} />
      </div>
      <div className="relative z-10 flex min-w-[168px] shrink-0 justify-end self-center">
        <PluginCardAction action={model.action} onInstall={onInstall} stateId={`${ids}-state`} />
      </div>
    </>
  );
});

/** One catalog entry as a grid or list card; a click anywhere opens its detail page. */
export const PluginCard = memo(function PluginCard({
  platform,
  record,
  entry,
  viewMode,
  onInstall,
  onSelect,
}: PluginCardProps) {
  const model = cardModelOf(entry, record, platform);
  const install = useCallback(() => onInstall(entry, record), [onInstall, entry, record]);
  const select = () => onSelect(entry);
  const ids = useId();
  const grid = viewMode === "grid";

  return (
    <article
      data-testid="catalog-item"
      data-plugin-id={entry.id}
      data-state={model.state}
      onClick={select}
      className={classNames(
        "catalog-card relative cursor-pointer border transition-colors",
        grid ? "flex min-h-[232px] flex-col gap-3 rounded-2xl p-5" : "flex items-start gap-4 rounded-2xl p-4",
        model.unavailable && "catalog-card-muted opacity-70",
      )}
    >
      {grid ? (
        <GridCardBody entry={entry} model={model} onInstall={install} ids={ids} />
      ) : (
        <ListCardBody entry={entry} model={model} onInstall={install} ids={ids} />
      )}
    </article>
  );
});
