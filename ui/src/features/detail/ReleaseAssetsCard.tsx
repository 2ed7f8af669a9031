import { formatDate } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import type { GitHubReleaseAssetOption, GitHubReleaseInfo } from "../../lib/types";
import { Button } from "../../components/Button";
import { DetailCard } from "./DetailCard";

export interface ReleaseAssetsCardProps {
  loading: boolean;
  error: string | null;
  release: GitHubReleaseInfo | null;
  assets: readonly GitHubReleaseAssetOption[];
  chosen: GitHubReleaseAssetOption | null;
  showAll: boolean;
  /** The user's platform as shown, "macOS" for instance. */
  platformLabel: string;
  onChoose: (name: string) => void;
  onToggleShowAll: () => void;
  onOpenExternal: (url: string) => void;
}

/** The latest release of the entry's code-host source and the assets matched for this OS. */
export function ReleaseAssetsCard({
  loading,
  error,
  release,
  assets,
  chosen,
  showAll,
  platformLabel,
  onChoose,
  onToggleShowAll,
  onOpenExternal,
}: ReleaseAssetsCardProps) {
  let content;
  if (loading) {
    content = <p className="text-sm text-slate-400">Checking the latest release assets for this OS.</p>;
  } else if (error !== null) {
    content = (
      <p data-testid="release-error" className="break-words text-sm text-amber-400">
        {error}
      </p>
    );
  } else if (release) {
    const shown = showAll ? assets : assets.slice(0, 1);
    const published = release.publishedAt ? formatDate(release.publishedAt) : "";
    content = (
      <div className="space-y-3">
        <div className="rounded-xl border border-white/10 bg-white/[0.02] p-3">
          <p className="break-words text-sm font-medium text-white">{release.releaseName}</p>
          <p className="mt-0.5 break-words text-[12px] text-slate-400">
            {published ? `${release.tagName} • ${published}` : release.tagName}
          </p>
        </div>
        {assets.length === 0 ? (
          <div data-testid="release-no-build" className="space-y-2">
            <p className="break-words text-sm text-slate-300">{`${release.releaseName} has no ${platformLabel} build.`}</p>
            {release.releaseUrl ? (
              <Button variant="outline" size="sm" onClick={() => onOpenExternal(release.releaseUrl)}>
                Open release page
              </Button>
            ) : null}
          </div>
        ) : (
          <ul data-testid="release-assets" className="space-y-2">
            {shown.map((asset, index) => {
              const selected = chosen?.name === asset.name;
              return (
                <li key={`${index}-${asset.name}`}>
                  <button
                    type="button"
                    data-testid="release-asset"
                    aria-pressed={selected}
                    onClick={() => onChoose(asset.name)}
                    className={classNames(
                      "w-full rounded-xl border p-3 text-left transition-colors",
                      selected ? "border-primary/40 bg-primary/10" : "border-white/10 bg-white/[0.02] hover:bg-white/[0.05]",
                    )}
                  >
                    <span className="flex items-start justify-between gap-2">
                      <span className="min-w-0 text-sm font-medium text-white [overflow-wrap:anywhere]">{asset.name}</span>
                      {selected ? (
                        <span className="shrink-0 rounded-full bg-primary px-2 py-0.5 text-[11px] font-semibold text-on-accent">
                          Selected
                        </span>
                      ) : null}
                    </span>
                    <span className="mt-1 block break-words text-[12px] text-slate-400">{asset.reason}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {assets.length > 1 ? (
          <Button variant="ghost" size="sm" onClick={onToggleShowAll} data-testid="release-assets-toggle">
            {showAll ? "Show fewer assets" : "Show all matched assets"}
          </Button>
        ) : null}
        {chosen ? (
          <p data-testid="release-using" className="break-all text-[12px] text-slate-400">{`Using ${chosen.name}`}</p>
        ) : null}
      </div>
    );
  } else {
    content = <p className="text-sm text-slate-400">Release metadata is available, but no asset summary was loaded.</p>;
  }
  return (
    <DetailCard title="Release Assets" testId="release-assets-card">
      {content}
    </DetailCard>
  );
}
