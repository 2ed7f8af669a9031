import { ExternalLink, UserRound } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { formatDate, installMethodLabel, installMethodOf, knownFacts, platformListLabel } from "../../lib/catalogRules";
import type { InstallHistoryEntry, InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import { DetailCard } from "./DetailCard";
import { historyActionLabel } from "./detailRules";

export interface DetailsCardProps {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord | null;
  kindLabel: string;
}

/** The entry's facts as label and value rows. */
export function DetailsCard({ entry, record, kindLabel }: DetailsCardProps) {
  const rows: Array<[string, string]> = [["Platforms", platformListLabel(entry.supportedPlatforms)]];
  if (record) {
    rows.push(["Install status", installMethodLabel(record)]);
  }
  if (record?.lastVerifiedAt) {
    rows.push(["Last verified", formatDate(record.lastVerifiedAt)]);
  }
  if (record?.backup) {
    rows.push(["Rollback snapshot", "Available"]);
  }
  rows.push(["OBS support", entry.supportedOBSVersions]);
  rows.push(["Type", kindLabel]);
  rows.push(["Updated", formatDate(entry.lastUpdated)]);
  if (record && installMethodOf(record) !== "external") {
    rows.push(["Installed", formatDate(record.installedAt)]);
  }
  // A fact the catalog leaves empty (no date, say) gets no row.
  const known = rows.filter(([, value]) => knownFacts(value).length > 0);
  return (
    <DetailCard title="Details" testId="detail-facts">
      <dl className="space-y-3 text-sm">
        {known.map(([label, value]) => (
          <div key={label} className="flex items-start justify-between gap-4">
            <dt className="shrink-0 text-slate-400">{label}</dt>
            <dd className="min-w-0 break-words text-right font-medium text-white">{value}</dd>
          </div>
        ))}
      </dl>
    </DetailCard>
  );
}

export interface InstallNotesCardProps {
  entry: PluginCatalogEntry;
  repositoryUrl: string | null;
  authorUrl: string | null;
  onOpen: (url: string) => void;
}

/** The catalog's notes on installing the entry, with its repository and author links. */
export function InstallNotesCard({ entry, repositoryUrl, authorUrl, onOpen }: InstallNotesCardProps) {
  const [author] = knownFacts(entry.author);
  return (
    <DetailCard title="Install Notes" testId="install-notes">
      <div className="space-y-3">
        {entry.installNotes.map((note, index) => (
          <p
            key={`${index}-${note}`}
            className="break-words rounded-xl border border-white/10 bg-white/[0.02] p-3 text-sm text-slate-300"
          >
            {note}
          </p>
        ))}
        {repositoryUrl ? (
          <Button variant="outline" className="w-full" onClick={() => onOpen(repositoryUrl)}>
            <ExternalLink className="h-4 w-4" aria-hidden="true" />
            Open repository
          </Button>
        ) : null}
        {authorUrl && author ? (
          <button
            type="button"
            data-testid="author-profile"
            onClick={() => onOpen(authorUrl)}
            className="flex w-full items-center gap-3 rounded-xl border border-white/10 bg-white/[0.02] p-3 text-left transition-colors hover:bg-white/[0.05]"
          >
            <UserRound className="h-5 w-5 shrink-0 text-slate-400" aria-hidden="true" />
            <span className="min-w-0">
              <span className="block text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">
                Author profile
              </span>
              <span className="block truncate text-sm font-medium text-white">{author}</span>
              <span className="block text-[12px] text-slate-400">View author page</span>
            </span>
          </button>
        ) : null}
      </div>
    </DetailCard>
  );
}

/** The entry's screenshots in a two-column grid. */
export function ScreenshotsCard({ entry }: { entry: PluginCatalogEntry }) {
  return (
    <DetailCard title="Screenshots" testId="detail-screenshots">
      {entry.screenshots.length === 0 ? (
        <p className="text-sm text-slate-400">No screenshots are included in the local catalog for this resource yet.</p>
      ) : (
        <div className="grid gap-4 sm:grid-cols-2">
          {entry.screenshots.map((src, index) => (
            <img
              key={`${index}-${src}`}
              src={src}
              alt={`${entry.name} screenshot`}
              loading="lazy"
              className="aspect-video w-full rounded-xl border border-white/10 object-cover"
            />
          ))}
        </div>
      )}
    </DetailCard>
  );
}

/** The plugin's last install actions, newest first. */
export function RecentActivityCard({ history }: { history: readonly InstallHistoryEntry[] }) {
  return (
    <DetailCard title="Recent activity" testId="recent-activity">
      <ul className="space-y-3">
        {history.map((item, index) => (
          <li
            key={`${index}-${item.timestamp}`}
            className="rounded-xl border border-white/10 bg-white/[0.02] p-3"
          >
            <div className="flex flex-wrap items-center gap-2">
              <Badge tone={item.managed ? "success" : "neutral"}>{historyActionLabel(item.action)}</Badge>
              <span className="text-[12px] text-slate-400">{formatDate(item.timestamp)}</span>
            </div>
            <p className="mt-2 break-words text-sm text-slate-300">{item.message}</p>
          </li>
        ))}
      </ul>
    </DetailCard>
  );
}
