import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { CircleCheck, History, PackageSearch, SearchX, TriangleAlert } from "lucide-react";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { SearchText } from "../../components/SearchText";
import { PRODUCT_NAME, hasCodeHostSource } from "../../lib/catalogRules";
import { installedGroups, type RemovedRow, type TrackedRow } from "./installedRows";
import type { PluginCatalogEntry, PluginPackage } from "../../lib/types";
import { appStore } from "../../store";
import {
  InstalledSection,
  RemovedRowCard,
  TrackedRowCard,
  type RemovedRowActions,
  type TrackedRowActions,
} from "./InstalledSections";
import { SearchField, useSharedSearchText } from "../../components/SearchField";
import { startInstall } from "../../components/installQueue";
import { appActions } from "../../components/appActions";

interface RemoveTarget {
  pluginId: string;
  pluginName: string;
  installLocation: string;
}

function packageIdOf(entry: PluginCatalogEntry, recommended: PluginPackage | null): string | null {
  return hasCodeHostSource(entry) ? null : (recommended?.id ?? null);
}

/** What the application tracks on this machine: working installs, installs needing attention, and removals. */
export function InstalledPage() {
  const navigate = useNavigate();
  const bootstrap = appStore((state) => state.bootstrap);
  const uninstallingPluginId = appStore((state) => state.uninstallingPluginId);
  const search = useSharedSearchText();
  const [removeTarget, setRemoveTarget] = useState<RemoveTarget | null>(null);

  if (!bootstrap) {
    return null;
  }
  const searchText = search.deferred.trim();
  const groups = installedGroups(bootstrap, searchText);
  const hiddenCount = searchText === "" ? 0 : installedGroups(bootstrap, "").visibleCount - groups.visibleCount;
  const clearSearch = () => appStore.getState().setSearchQuery("");
  const hiddenBySearch =
    hiddenCount > 0 ? (
      <>
        {`${hiddenCount} item${hiddenCount === 1 ? "" : "s"} hidden by the search `}
        <SearchText text={searchText} />.
      </>
    ) : null;

  const trackedActions: TrackedRowActions = {
    onOpenPlugin: (pluginId) => navigate(`/plugin/${pluginId}`),
    onOpenExternal: (url) => void appActions.openExternal(url),
    onReveal: (path) => void appActions.revealPath(path),
    onInstall: (row: TrackedRow) =>
      void startInstall(row.entry.id, {
        overwrite: true,
        packageId: packageIdOf(row.entry, row.recommendedPackage),
      }),
    onRemove: (row: TrackedRow) =>
      setRemoveTarget({
        pluginId: row.record.pluginId,
        pluginName: row.entry.name,
        installLocation: row.record.installLocation,
      }),
  };

  const removedActions: RemovedRowActions = {
    onOpenPlugin: trackedActions.onOpenPlugin,
    onOpenExternal: trackedActions.onOpenExternal,
    onInstallAgain: (row: RemovedRow) => {
      if (row.plugin) {
        void startInstall(row.plugin.id, {
          overwrite: false,
          packageId: packageIdOf(row.plugin, row.recommendedPackage),
        });
      }
    },
  };

  const confirmRemove = async () => {
    if (!removeTarget) {
      return;
    }
    const reply = await appActions.uninstallPlugin(removeTarget.pluginId);
    if (reply?.success === true) {
      setRemoveTarget((current) => (current?.pluginId === removeTarget.pluginId ? null : current));
    }
  };

  const cancelRemove = () => {
    if (appStore.getState().uninstallingPluginId === null) {
      setRemoveTarget(null);
    }
  };

  const developerMode = bootstrap.settings.developerMode;
  const trackedCard = (row: TrackedRow) => (
    <TrackedRowCard
      key={row.record.pluginId}
      row={row}
      developerMode={developerMode}
      uninstallingPluginId={uninstallingPluginId}
      actions={trackedActions}
    />
  );

  return (
    <section data-testid="screen-installed" className="space-y-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="max-w-3xl">
          <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">Installed</p>
          <h1 className="mt-2 text-2xl font-semibold text-white">Plugin states</h1>
          <p className="mt-2 text-sm text-slate-400">
            Plugins are grouped by what is actually true on this machine: working installs, installs that need
            repair, and plugins you previously removed.
          </p>
        </div>
        <span
          data-testid="installed-visible-count"
          className="rounded-full border border-white/10 bg-white/[0.04] px-3 py-1 text-[12px] font-medium text-slate-300"
        >
          {`${groups.visibleCount} visible item${groups.visibleCount === 1 ? "" : "s"}`}
        </span>
      </header>

      {/* The search text is the catalog's: one typed there filters here too, so it is shown and can be changed here. */}
      <SearchField
        testId="installed-search"
        label="Search installed plugins"
        placeholder="Search by name, author, category, or status"
        value={search.typed}
      />

      {groups.visibleCount === 0 && hiddenCount === 0 ? (
        <EmptyState
          icon={PackageSearch}
          title="No tracked plugins"
          description={`Installed plugins, broken installs, and removed plugins appear here after ${PRODUCT_NAME} tracks them.`}
          primaryAction={{ label: "Browse plugins", onClick: () => navigate("/plugins") }}
        />
      ) : null}

      {groups.visibleCount === 0 && hiddenCount > 0 ? (
        <div data-testid="installed-hidden">
          <EmptyState
            icon={SearchX}
            title="No matching plugins"
            description={hiddenBySearch}
            primaryAction={{ label: "Clear search", onClick: clearSearch }}
          />
        </div>
      ) : null}

      {groups.visibleCount > 0 && hiddenCount > 0 ? (
        <div
          data-testid="installed-hidden"
          className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-white/10 bg-white/[0.02] px-4 py-3"
        >
          <p className="text-sm text-slate-300">{hiddenBySearch}</p>
          <Button variant="outline" size="sm" onClick={clearSearch}>
            Clear search
          </Button>
        </div>
      ) : null}

      <InstalledSection
        testId="installed-plugins"
        icon={CircleCheck}
        title="Installed Plugins"
        description="These plugins are fully installed and currently valid."
        count={groups.installed.length}
      >
        {groups.installed.map(trackedCard)}
      </InstalledSection>

      <InstalledSection
        testId="attention-plugins"
        attention
        icon={TriangleAlert}
        title="Needs Attention"
        description="These plugins need another step, a repair, or a reinstall before they are fully usable."
        count={groups.attention.length}
      >
        {groups.attention.map(trackedCard)}
      </InstalledSection>

      <InstalledSection
        testId="removed-plugins"
        icon={History}
        title="Removed Plugins"
        description="These plugins were previously installed and later removed from this machine."
        count={groups.removed.length}
      >
        {groups.removed.map((row) => (
          <RemovedRowCard key={row.pluginId} row={row} actions={removedActions} />
        ))}
      </InstalledSection>

      <ConfirmDialog
        open={removeTarget !== null}
        title={`Remove ${removeTarget?.pluginName ?? ""}?`}
        description={`This will remove ${removeTarget?.pluginName ?? ""} from ${removeTarget?.installLocation ?? ""}.`}
        confirmLabel="Remove plugin"
        cancelLabel="Keep plugin"
        tone="danger"
        busy={removeTarget !== null && uninstallingPluginId === removeTarget.pluginId}
        onCancel={cancelRemove}
        onConfirm={() => void confirmRemove()}
      />
    </section>
  );
}
