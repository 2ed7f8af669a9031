import { useEffect, useMemo, useRef } from "react";
import { useParams } from "react-router-dom";
import { SearchX } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { pluginEventProperties, trackEvent } from "../../lib/analytics";
import { hasCodeHostSource, normalisePlatform, platformLabel, sourceRepositoryUrl } from "../../lib/catalogRules";
import type { PluginPackage } from "../../lib/types";
import { appStore } from "../../store";
import { MainCard } from "./MainCard";
import { ReleaseAssetsCard } from "./ReleaseAssetsCard";
import { DetailsCard, InstallNotesCard, RecentActivityCard, ScreenshotsCard } from "./SideCards";
import {
  authorPageUrl,
  detailFacts,
  isManualOverride,
  mainInstallOptions,
  recentHistory,
  releaseAssets,
  sourcePageLink,
} from "./detailRules";
import { useReleaseLookup } from "./useReleaseLookup";
import { installPlugin } from "../../components/installFlow";
import { appActions } from "../../components/appActions";

/**
 * One catalog entry in full, at the route "plugin/:pluginId": its state on this
 * machine, how it installs (curated packages or the latest release's assets),
 * where it went, and its links.
 */
export function PluginDetailPage() {
  const { pluginId = "" } = useParams();
  const bootstrap = appStore((state) => state.bootstrap);
  const adoptingPluginId = appStore((state) => state.adoptingPluginId);

  const entry = useMemo(() => bootstrap?.plugins.find((item) => item.id === pluginId) ?? null, [bootstrap?.plugins, pluginId]);
  const record = useMemo(
    () => bootstrap?.installedPlugins.find((item) => item.pluginId === pluginId) ?? null,
    [bootstrap?.installedPlugins, pluginId],
  );
  const history = useMemo(
    () => recentHistory(bootstrap?.installHistory ?? [], pluginId),
    [bootstrap?.installHistory, pluginId],
  );
  const platform = bootstrap?.currentPlatform ?? "";

  const lookup = useReleaseLookup(entry);
  const facts = entry
    ? detailFacts(entry, record, platform, lookup.release, lookup.chosenName, lookup.loading)
    : null;

  // The first showing of each entry during the life of this screen is reported once.
  const viewed = useRef(new Set<string>());
  const latest = useRef({ bootstrap, record, facts });
  latest.current = { bootstrap, record, facts };
  useEffect(() => {
    if (!entry || viewed.current.has(entry.id)) {
      return;
    }
    viewed.current.add(entry.id);
    const current = latest.current;
    trackEvent(
      "plugin_view",
      pluginEventProperties(entry, current.bootstrap, current.record, {
        compatibility: current.facts?.readiness.label ?? null,
        pluginState: current.facts?.state ?? null,
      }),
    );
  }, [entry]);

  if (!entry || !facts) {
    return (
      <div data-testid="plugin-not-found" className="p-6">
        <EmptyState
          icon={SearchX}
          title="Plugin not found"
          description="The selected resource is not part of the current catalog."
        />
      </div>
    );
  }

  const actions = appActions;
  const assets = releaseAssets(lookup.release);
  const installPackage = (pkg: PluginPackage) =>
    void installPlugin(entry.id, { overwrite: record !== null, packageId: pkg.id });
  const repositoryUrl = sourceRepositoryUrl(entry);

  return (
    <div data-testid="plugin-detail" data-plugin-id={entry.id} className="space-y-6 p-6">
      <div className="grid gap-6 xl:grid-cols-[minmax(0,1fr)_340px]">
        <MainCard
          entry={entry}
          record={record}
          facts={facts}
          platform={platform}
          obsVersion={bootstrap?.obsDetection.obsVersion ?? null}
          assetCount={assets.length}
          manualOverride={isManualOverride(lookup.release, lookup.chosenName)}
          adopting={adoptingPluginId === entry.id}
          sourceLink={sourcePageLink(entry)}
          onInstall={() => void installPlugin(entry.id, mainInstallOptions(record, facts.asset, facts.defaultPackage))}
          onInstallPackage={installPackage}
          onAdopt={() => void actions.adoptInstallation(entry.id)}
          onOpenExternal={(url) => void actions.openExternal(url)}
          onRevealPath={(path) => void actions.revealPath(path)}
          onToggleShowAll={lookup.toggleShowAll}
        />
        <div className="space-y-6">
          <DetailsCard entry={entry} record={record} kindLabel={facts.kindLabel} />
          {hasCodeHostSource(entry) ? (
            <ReleaseAssetsCard
              loading={lookup.loading}
              error={lookup.error}
              release={lookup.release}
              assets={assets}
              chosen={facts.asset}
              showAll={lookup.showAll}
              platformLabel={platformLabel(normalisePlatform(platform))}
              onChoose={lookup.choose}
              onToggleShowAll={lookup.toggleShowAll}
              onOpenExternal={(url) => void actions.openExternal(url)}
            />
          ) : null}
        </div>
      </div>
      <div className="grid gap-6 xl:grid-cols-[minmax(0,1fr)_340px]">
        <ScreenshotsCard entry={entry} />
        <InstallNotesCard
          entry={entry}
          repositoryUrl={repositoryUrl}
          authorUrl={authorPageUrl(entry)}
          onOpen={(url) => void actions.openExternal(url)}
        />
      </div>
      {history.length > 0 ? <RecentActivityCard history={history} /> : null}
    </div>
  );
}
