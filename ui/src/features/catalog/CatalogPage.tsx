import { memo, useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { LayoutGrid, List } from "lucide-react";
import { useNavigate } from "react-router-dom";
import { Badge } from "../../components/Badge";
import { baseEventProperties, trackEvent } from "../../lib/analytics";
import { CATALOG_SUBTITLE, PRODUCT_DISCLAIMER } from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import { appStore, type CatalogViewMode } from "../../store";
import {
  buildCatalogRows,
  cardInstallOptions,
  catalogChips,
  filterRows,
  type CatalogChip,
  type CatalogRow,
} from "./catalogModel";
import { CatalogResults } from "./CatalogResults";
import { SearchField, useSharedSearchText } from "../../components/SearchField";
import { installPlugin } from "../../components/installFlow";

function platformWord(platform: string): string {
  return platform === "macos" ? "macOS" : platform;
}

const CatalogHeader = memo(function CatalogHeader({
  platform,
  total,
  compatible,
}: {
  platform: string;
  total: number;
  compatible: number;
}) {
  return (
    <header className="flex flex-wrap items-start justify-between gap-4">
      <div className="min-w-0 space-y-1.5">
        <h1 className="text-2xl font-semibold tracking-tight text-white">Plugin Catalog</h1>
        <p className="text-sm text-slate-300">{`${CATALOG_SUBTITLE} on ${platformWord(platform)}.`}</p>
        <p className="text-[12px] text-slate-500">
          {`${PRODUCT_DISCLAIMER} Downloads come directly from the original source pages we list.`}
        </p>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <Badge tone="neutral" data-testid="catalog-total">{`${total} total`}</Badge>
        <Badge tone="success" data-testid="catalog-compatible">{`${compatible} compatible`}</Badge>
      </div>
    </header>
  );
});

const ChipRow = memo(function ChipRow({
  chips,
  selected,
  onSelect,
}: {
  chips: readonly CatalogChip[];
  selected: string;
  onSelect: (chip: string) => void;
}) {
  return (
    <div role="group" aria-label="Catalog filter" className="flex flex-wrap gap-2">
      {chips.map((chip, index) => {
        const active = chip.label === selected;
        return (
          <button
            key={`${index}:${chip.label}`}
            type="button"
            aria-pressed={active}
            data-chip={chip.label}
            onClick={() => onSelect(chip.label)}
            className={classNames(
              "inline-flex h-8 items-center gap-2 rounded-full border px-3 text-[13px] font-medium transition-colors",
              active
                ? "border-primary bg-primary text-on-accent"
                : "border-white/10 bg-white/[0.03] text-slate-300 hover:bg-white/[0.06] hover:text-white",
            )}
          >
            <span>{chip.label}</span>
            <span className={active ? "text-on-accent" : "text-slate-500"}>{chip.count}</span>
          </button>
        );
      })}
    </div>
  );
});

function ViewSwitch({ mode, onChange }: { mode: CatalogViewMode; onChange: (mode: CatalogViewMode) => void }) {
  const options: Array<{ mode: CatalogViewMode; label: string; icon: typeof List }> = [
    { mode: "list", label: "List", icon: List },
    { mode: "grid", label: "Grid", icon: LayoutGrid },
  ];
  return (
    <div
      role="group"
      aria-label="View mode"
      className="inline-flex shrink-0 rounded-xl border border-white/10 bg-white/[0.03] p-1"
    >
      {options.map((option) => {
        const Icon = option.icon;
        const active = option.mode === mode;
        return (
          <button
            key={option.mode}
            type="button"
            aria-pressed={active}
            onClick={() => onChange(option.mode)}
            className={classNames(
              "inline-flex h-8 items-center gap-1.5 rounded-lg px-3 text-[13px] font-medium transition-colors",
              active ? "bg-primary text-on-accent" : "text-slate-400 hover:text-white",
            )}
          >
            <Icon className="h-4 w-4" aria-hidden="true" />
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

interface CatalogSearchProps {
  rows: readonly CatalogRow[];
  platform: string;
  selectedCategory: string;
  viewMode: CatalogViewMode;
  /** The chips and the view switch, drawn between the field and the results. */
  controls: ReactNode;
}

/**
 * The search field and the results it filters. The store's search text is
 * read here rather than by the page, so a keystroke redraws this component
 * (and the header's opener) alone; the filter and the list follow in a
 * deferred render that the next keystroke may interrupt.
 */
function CatalogSearch({ rows, platform, selectedCategory, viewMode, controls }: CatalogSearchProps) {
  const navigate = useNavigate();
  const bootstrap = appStore((state) => state.bootstrap);
  const search = useSharedSearchText();
  const searchText = search.deferred.trim();
  const query = searchText.toLowerCase();
  const shownRows = useMemo(() => filterRows(rows, selectedCategory, query), [rows, selectedCategory, query]);

  const lastSearchKey = useRef<string | null>(null);
  const resultCount = shownRows.length;
  useEffect(() => {
    if (!bootstrap || query === "") {
      return;
    }
    const key = `${selectedCategory}:${query}:${resultCount}`;
    if (key === lastSearchKey.current) {
      return;
    }
    lastSearchKey.current = key;
    trackEvent("plugin_search", {
      ...baseEventProperties(bootstrap),
      query,
      queryLength: query.length,
      selectedCategory,
      resultCount,
    });
  }, [bootstrap, query, selectedCategory, resultCount]);

  const onInstall = useCallback((entry: PluginCatalogEntry, record: InstalledPluginRecord | undefined) => {
    const state = appStore.getState();
    void installPlugin(entry.id, cardInstallOptions(entry, record, state.bootstrap?.currentPlatform ?? ""));
  }, []);
  const onSelect = useCallback(
    (entry: PluginCatalogEntry) => navigate(`/plugin/${encodeURIComponent(entry.id)}`),
    [navigate],
  );
  const onClearSearch = useCallback(() => appStore.getState().setSearchQuery(""), []);
  const onBrowseAll = useCallback(() => appStore.getState().setSelectedCategory("All"), []);

  return (
    <>
      <div className="space-y-4">
        <SearchField
          testId="catalog-search"
          label="Search the catalog"
          placeholder="Search by name, author, description, or category"
          value={search.typed}
        />
        {controls}
      </div>
      <CatalogResults
        rows={shownRows}
        platform={platform}
        viewMode={viewMode}
        searchText={searchText}
        selectedCategory={selectedCategory}
        onInstall={onInstall}
        onSelect={onSelect}
        onClearSearch={onClearSearch}
        onBrowseAll={onBrowseAll}
      />
    </>
  );
}

/** The screen at "/plugins": the built-in catalog, filtered by a chip and the shared search text. */
export function CatalogPage() {
  const bootstrap = appStore((state) => state.bootstrap);
  const selectedCategory = appStore((state) => state.selectedCategory);
  const viewMode = appStore((state) => state.catalogViewMode);

  const platform = bootstrap?.currentPlatform ?? "";
  const rows = useMemo(() => buildCatalogRows(bootstrap), [bootstrap]);
  const chips = useMemo(() => catalogChips(rows), [rows]);
  const compatibleCount = chips[0]?.count ?? 0;
  const onSelectChip = useCallback((chip: string) => appStore.getState().setSelectedCategory(chip), []);

  return (
    <section data-testid="catalog-page" className="mx-auto w-full max-w-7xl space-y-6 px-4 py-6 sm:px-6">
      <CatalogHeader platform={platform} total={rows.length} compatible={compatibleCount} />
      <CatalogSearch
        rows={rows}
        platform={platform}
        selectedCategory={selectedCategory}
        viewMode={viewMode}
        controls={
          <div className="flex flex-wrap items-start justify-between gap-3">
            <ChipRow chips={chips} selected={selectedCategory} onSelect={onSelectChip} />
            <ViewSwitch mode={viewMode} onChange={(mode) => appStore.getState().setCatalogViewMode(mode)} />
          </div>
        }
      />
    </section>
  );
}
