import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { BadgeCheck, ExternalLink, FolderOpen, RotateCcw, Trash2, Wrench } from "lucide-react";
import { Badge, type BadgeTone } from "../../components/Badge";
import { Button } from "../../components/Button";
import { InstalledLocationsCard } from "../../components/InstalledLocationsCard";
import { formatDate } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import { isFolderMode, type RemovedRow, type TrackedRow } from "./installedRows";

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** One titled group of rows; nothing is shown while it has no rows. */
export function InstalledSection({
  testId,
  attention,
  icon: Icon,
  title,
  description,
  count,
  children,
}: {
  testId: string;
  attention?: boolean;
  icon: LucideIcon;
  title: string;
  description: string;
  count: number;
  children: ReactNode;
}) {
  if (count === 0) {
    return null;
  }
  return (
    <section
      data-testid={testId}
      className={classNames(
        "space-y-4 rounded-2xl border bg-white/[0.02] p-5 shadow-panel",
        attention ? "border-amber-500/40" : "border-white/10",
      )}
    >
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="flex items-start gap-3">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-xl border border-white/10 bg-white/[0.04] text-primary">
            <Icon className="h-4 w-4" aria-hidden="true" />
          </span>
          <div>
            <h2 className="text-base font-semibold text-white">{title}</h2>
            <p className="mt-1 text-sm text-slate-400">{description}</p>
          </div>
        </div>
        <span className="rounded-full border border-white/10 bg-white/[0.04] px-2.5 py-0.5 text-[12px] font-medium text-slate-300">
          {plural(count, "plugin")}
        </span>
      </div>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

/** A card that opens a plugin page when clicked anywhere outside its own controls. */
function RowCard({
  testId,
  pluginId,
  section,
  openLabel,
  onOpen,
  children,
}: {
  testId: string;
  pluginId: string;
  section: string;
  openLabel: string | null;
  onOpen?: () => void;
  children: ReactNode;
}) {
  return (
    <article
      data-testid={testId}
      data-plugin-id={pluginId}
      data-section={section}
      className="relative rounded-xl border border-white/10 bg-white/[0.03] p-4 transition-colors hover:border-white/20"
    >
      {openLabel && onOpen ? (
        <button type="button" aria-label={openLabel} onClick={onOpen} className="absolute inset-0 rounded-xl" />
      ) : null}
      {/* Content lets clicks through to the card button, except on its own controls. */}
      <div className={classNames("relative space-y-3", openLabel && "pointer-events-none")}>{children}</div>
    </article>
  );
}

const interactive = "pointer-events-auto";

function Meta({ items }: { items: Array<string | null | undefined> }) {
  const shown = items.filter((item): item is string => Boolean(item));
  return (
    <p className="flex flex-wrap gap-x-2 text-[12px] text-slate-500">
      {shown.map((item, index) => (
        <span key={`${index}-${item}`}>
          {index > 0 ? <span className="mr-2" aria-hidden="true">•</span> : null}
          {item}
        </span>
      ))}
    </p>
  );
}

/** The row's name: a link to its plugin page where it has one. */
function RowName({ name, onOpen }: { name: string; onOpen?: () => void }) {
  return onOpen ? (
    <button
      type="button"
      onClick={onOpen}
      className={classNames(interactive, "text-start text-base font-semibold text-white hover:text-primary [overflow-wrap:anywhere]")}
    >
      <bdi>{name}</bdi>
    </button>
  ) : (
    <span dir="auto" className="text-base font-semibold text-white [overflow-wrap:anywhere]">
      {name}
    </span>
  );
}

function SourceButton({ url, onOpenExternal }: { url: string | null; onOpenExternal: (url: string) => void }) {
  return url ? (
    <Button variant="outline" size="sm" onClick={() => onOpenExternal(url)}>
      <ExternalLink className="h-4 w-4" aria-hidden="true" />
      Source
    </Button>
  ) : null;
}

export interface TrackedRowActions {
  onOpenPlugin: (pluginId: string) => void;
  onOpenExternal: (url: string) => void;
  onReveal: (path: string) => void;
  onInstall: (row: TrackedRow) => void;
  onRemove: (row: TrackedRow) => void;
}

export function TrackedRowCard({
  row,
  developerMode,
  uninstallingPluginId,
  actions,
}: {
  row: TrackedRow;
  developerMode: boolean;
  uninstallingPluginId: string | null;
  actions: TrackedRowActions;
}) {
  const { entry, record } = row;
  const attention = row.section === "attention";
  const folderMode = isFolderMode(row);
  const canInstall = row.compatibility.canInstall;
  const chips: Array<{ text: string; tone: BadgeTone }> = [];
  if (row.isScriptEntry) chips.push({ text: "OBS Script", tone: "script" });
  if (row.isStandaloneTool) chips.push({ text: "Standalone Tool", tone: "neutral" });
  if (row.isInstallerInstall) chips.push({ text: "External installer", tone: "neutral" });
  if (row.isExternalInstall) chips.push({ text: "Installed outside the app", tone: "neutral" });
  if (record.verificationStatus === "verified") chips.push({ text: "Verified files", tone: "success" });
  if (record.backup) chips.push({ text: "Rollback snapshot", tone: "neutral" });

  const open = () => actions.onOpenPlugin(entry.id);
  const primaryPath = row.primaryInstallLocation;

  return (
    <RowCard
      testId="installed-row"
      pluginId={record.pluginId}
      section={row.section}
      openLabel={`Open ${entry.name}`}
      onOpen={open}
    >
      <div className="flex flex-wrap items-center gap-2">
        <RowName name={entry.name} onOpen={open} />
        {entry.verified ? (
          <BadgeCheck className="h-4 w-4 text-primary" aria-label="Verified source" role="img" />
        ) : null}
        <Badge tone={row.statusTone} data-testid="row-status">
          {row.statusLabel}
        </Badge>
      </div>
      {entry.tagline ? <p className="text-sm text-slate-300">{entry.tagline}</p> : null}
      {chips.length > 0 ? (
        <div className="flex flex-wrap gap-2">
          {chips.map((chip) => (
            <Badge key={chip.text} tone={chip.tone}>
              {chip.text}
            </Badge>
          ))}
        </div>
      ) : null}
      <p className="text-sm text-slate-400">{row.helperText}</p>
      <Meta
        items={[
          `Installed v${record.installedVersion}`,
          `Catalog v${entry.version}`,
          row.ownershipLabel,
          `Installed ${formatDate(record.installedAt)}`,
          record.lastVerifiedAt ? `Last verified ${formatDate(record.lastVerifiedAt)}` : null,
        ]}
      />
      <div className={interactive}>
        <InstalledLocationsCard title="Installed location" locations={row.installLocations} onOpen={actions.onReveal} />
      </div>
      {developerMode ? (
        <p className="font-mono text-[11px] text-slate-500">{`${record.sourceType} • ${record.installLocation}`}</p>
      ) : null}
      <div className={classNames(interactive, "flex flex-wrap items-center gap-2")}>
        <SourceButton url={row.sourcePage} onOpenExternal={actions.onOpenExternal} />
        <Button
          variant={attention ? "primary" : "secondary"}
          size="sm"
          disabled={!folderMode && !canInstall}
          onClick={() => (folderMode ? actions.onReveal(record.installLocation) : actions.onInstall(row))}
        >
          {attention ? <Wrench className="h-4 w-4" aria-hidden="true" /> : <RotateCcw className="h-4 w-4" aria-hidden="true" />}
          {attention ? "Fix installation" : "Reinstall"}
        </Button>
        {attention ? (
          <Button variant="secondary" size="sm" disabled={!canInstall} onClick={() => actions.onInstall(row)}>
            Retry
          </Button>
        ) : null}
        {row.isScriptEntry ? (
          <Button
            variant="outline"
            size="sm"
            onClick={() => {
              if (primaryPath) {
                actions.onReveal(primaryPath.path);
              }
            }}
          >
            <FolderOpen className="h-4 w-4" aria-hidden="true" />
            Open Scripts Folder
          </Button>
        ) : primaryPath ? (
          <Button variant="outline" size="sm" onClick={() => actions.onReveal(primaryPath.path)}>
            <FolderOpen className="h-4 w-4" aria-hidden="true" />
            {primaryPath.openLabel}
          </Button>
        ) : null}
        {row.canDelete ? (
          <Button
            variant="ghost"
            size="sm"
            disabled={uninstallingPluginId === record.pluginId}
            onClick={() => actions.onRemove(row)}
          >
            <Trash2 className="h-4 w-4" aria-hidden="true" />
            Remove
          </Button>
        ) : (
          <Button
            variant="ghost"
            size="sm"
            title="This plugin must be removed using your system or the plugin installer."
            onClick={() =>
              row.sourcePage ? actions.onOpenExternal(row.sourcePage) : actions.onReveal(record.installLocation)
            }
          >
            Uninstall manually
          </Button>
        )}
      </div>
    </RowCard>
  );
}

export interface RemovedRowActions {
  onOpenPlugin: (pluginId: string) => void;
  onOpenExternal: (url: string) => void;
  onInstallAgain: (row: RemovedRow) => void;
}

export function removedInstallTitle(row: RemovedRow): string | undefined {
  if (!row.plugin || !row.compatibility) {
    return "This plugin is no longer available in the current catalog.";
  }
  if (row.compatibility.canInstall) {
    return undefined;
  }
  return row.compatibility.disabledActionLabel || row.compatibility.reason;
}

export function RemovedRowCard({ row, actions }: { row: RemovedRow; actions: RemovedRowActions }) {
  const clickable = row.plugin !== null;
  const canInstall = Boolean(row.plugin && row.compatibility?.canInstall);
  const open = () => actions.onOpenPlugin(row.pluginId);
  return (
    <RowCard
      testId="removed-row"
      pluginId={row.pluginId}
      section="removed"
      openLabel={clickable ? `Open ${row.pluginName}` : null}
      onOpen={clickable ? open : undefined}
    >
      <div className="flex flex-wrap items-center gap-2">
        <RowName name={row.pluginName} onOpen={clickable ? open : undefined} />
        <Badge tone="neutral">Removed</Badge>
      </div>
      <p className="text-sm text-slate-400">{row.helperText}</p>
      <Meta
        items={[
          row.removedVersion ? `Last installed v${row.removedVersion}` : null,
          `Removed ${formatDate(row.removedAt)}`,
          row.installLocation,
        ]}
      />
      {!row.plugin ? (
        <p className="text-[13px] text-amber-400">
          This plugin is no longer in the current catalog, so only the historical record is available.
        </p>
      ) : null}
      <div className={classNames(interactive, "flex flex-wrap items-center gap-2")}>
        <SourceButton url={row.sourcePage} onOpenExternal={actions.onOpenExternal} />
        <Button
          size="sm"
          disabled={!canInstall}
          title={removedInstallTitle(row)}
          onClick={() => actions.onInstallAgain(row)}
        >
          Install again
        </Button>
      </div>
    </RowCard>
  );
}
