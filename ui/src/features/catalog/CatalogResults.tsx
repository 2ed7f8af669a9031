import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type FocusEvent,
  type ReactNode,
} from "react";
import {
  defaultRangeExtractor,
  measureElement as measuredSize,
  useVirtualizer,
  type Range,
  type VirtualItem,
  type Virtualizer,
} from "@tanstack/react-virtual";
import { SearchX } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { SearchText } from "../../components/SearchText";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import type { CatalogViewMode } from "../../store";
import type { CatalogRow } from "./catalogModel";
import { PluginCard } from "./PluginCard";
import {
  catalogBands,
  currentGridColumns,
  scrollParentOf,
  subscribeGridColumns,
  withKeptIndex,
  type CatalogBand,
} from "./windowing";

/** Space between list cards and between grid rows and columns, in pixels (gap-3 and gap-4). */
const LIST_GAP = 12;
const GRID_GAP = 16;
/** First guesses of a band's height before any is measured. */
const LIST_ESTIMATE = 124;
const GRID_ESTIMATE = 232;
/**
 * Bands drawn beyond each edge of the visible part, so that scrolling and Tab
 * find cards ready. Each drawn card costs about a millisecond of style and
 * layout in the window's engine, so the margin stays small.
 */
const LIST_OVERSCAN = 2;
const GRID_OVERSCAN = 1;

/**
 * The band sizes of the list last drawn, measured or guessed, by band key. A
 * list drawn again (coming back from a plugin's page) starts from them, so it
 * is laid out as it was left and a restored scroll position shows the same
 * cards; guesses made afresh would move every card below the first unmeasured
 * band.
 */
let keptLayout: VirtualItem[] = [];

export interface CatalogResultsProps {
  /** The rows that pass the chip and the search, in display order. */
  rows: readonly CatalogRow[];
  platform: string;
  viewMode: CatalogViewMode;
  /** The search text as typed (trimmed), for the empty state. */
  searchText: string;
  selectedCategory: string;
  onInstall: (entry: PluginCatalogEntry, record: InstalledPluginRecord | undefined) => void;
  onSelect: (entry: PluginCatalogEntry) => void;
  onClearSearch: () => void;
  onBrowseAll: () => void;
}

function useGridColumns(): number {
  return useSyncExternalStore(subscribeGridColumns, currentGridColumns, () => 1);
}

/** The element the list scrolls in: undefined until the list is in the document, null when none scrolls. */
function useScrollParent(list: HTMLElement | null): Element | null | undefined {
  const [parent, setParent] = useState<Element | null | undefined>(undefined);
  useLayoutEffect(() => {
    if (list) {
      setParent(scrollParentOf(list));
    }
  }, [list]);
  return parent;
}

/**
 * How far the list's top lies below the top of its scrolling element's content
 * (the header, search and chips above it). Read after every render, and again
 * when the scrolling element changes size, since both can move it.
 */
function useListOffset(list: HTMLElement | null, scroller: Element | null | undefined): number {
  const [offset, setOffset] = useState(0);
  const measure = useCallback(() => {
    if (!list || !scroller) {
      return;
    }
    const next = Math.round(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
    setOffset((current) => (current === next ? current : next));
  }, [list, scroller]);
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    if (!scroller || typeof ResizeObserver !== "function") {
      return undefined;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [scroller, measure]);
  return offset;
}

interface BandCardsProps {
  band: CatalogBand;
  platform: string;
  viewMode: CatalogViewMode;
  onInstall: CatalogResultsProps["onInstall"];
  onSelect: CatalogResultsProps["onSelect"];
}

/** A band's own layout (a grid row of `columns` equal columns), with its place when windowed. */
function bandStyle(grid: boolean, columns: number, position?: CSSProperties): CSSProperties | undefined {
  const layout: CSSProperties | undefined = grid
    ? { display: "grid", gap: GRID_GAP, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }
    : undefined;
  return position ? { ...layout, ...position } : layout;
}

function BandCards({ band, platform, viewMode, onInstall, onSelect }: BandCardsProps) {
  // A grid row's cards are keyed by their column: when a keystroke changes
  // which entries a row holds, its cards are updated in place rather than
  // built anew (a card keeps no state of its own). List cards are keyed by
  // their entry, as their bands are.
  const byColumn = viewMode === "grid";
  return (
    <>
      {band.rows.map((row, column) => (
        <PluginCard
          key={byColumn ? column : row.entry.id}
          platform={platform}
          record={row.record}
          entry={row.entry}
          viewMode={viewMode}
          onInstall={onInstall}
          onSelect={onSelect}
        />
      ))}
    </>
  );
}

/**
 * The cards that pass the filter, windowed: only the bands in and near the
 * visible part of the scrolling element are in the document, placed at their
 * offsets inside a box as tall as the whole list, so a keystroke in the search
 * costs style, layout and paint of a screenful of cards whatever the catalog's
 * size. Bands are measured once drawn. The band holding keyboard focus stays
 * drawn while scrolled away, so focus is never dropped. Without a scrolling
 * ancestor every card is drawn in the flow.
 */
export const CatalogResults = memo(function CatalogResults({
  rows,
  platform,
  viewMode,
  searchText,
  selectedCategory,
  onInstall,
  onSelect,
  onClearSearch,
  onBrowseAll,
}: CatalogResultsProps) {
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const scroller = useScrollParent(list);
  const scrollMargin = useListOffset(list, scroller);
  const gridColumns = useGridColumns();
  const grid = viewMode === "grid";
  const columns = grid ? gridColumns : 1;
  const bands = useMemo(() => catalogBands(rows, columns), [rows, columns]);

  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusedIndex = useMemo(
    () => (focusedId === null ? -1 : bands.findIndex((band) => band.rows.some((row) => row.entry.id === focusedId))),
    [bands, focusedId],
  );
  const rangeExtractor = useCallback((range: Range) => withKeptIndex(defaultRangeExtractor(range), focusedIndex), [focusedIndex]);
  // Keys carry the view: a one-card grid row and a list card of the same entry
  // differ in height. Grid rows are keyed by their place, so a new filter
  // reuses the rows already drawn (their height hardly depends on the cards:
  // a grid card has a fixed least height and clamped texts); list bands by
  // their entry, whose card height varies with its description.
  const getItemKey = useCallback(
    (index: number) => (viewMode === "grid" ? `grid:${index}` : `${viewMode}:${bands[index]?.key ?? index}`),
    [bands, viewMode],
  );
  // A band not drawn yet is guessed at a running mean of the heights measured
  // in this view, so a new filter rarely needs a second layout pass.
  const typicalSize = useRef<Record<CatalogViewMode, number>>({ list: LIST_ESTIMATE, grid: GRID_ESTIMATE });
  const estimateSize = useCallback(() => Math.round(typicalSize.current[viewMode]), [viewMode]);
  const measureBand = useCallback(
    (element: HTMLDivElement, entry: ResizeObserverEntry | undefined, instance: Virtualizer<Element, HTMLDivElement>) => {
      const size = measuredSize(element, entry, instance);
      if (size > 0) {
        typicalSize.current[viewMode] += (size - typicalSize.current[viewMode]) / 4;
      }
      return size;
    },
    [viewMode],
  );
  const scrollerRef = useRef<Element | null>(null);
  scrollerRef.current = scroller ?? null;
  const getScrollElement = useCallback(() => scrollerRef.current, []);

  const windowed = scroller instanceof Element;
  const virtualizer = useVirtualizer<Element, HTMLDivElement>({
    count: bands.length,
    enabled: windowed,
    getScrollElement,
    getItemKey,
    estimateSize,
    measureElement: measureBand,
    rangeExtractor,
    overscan: grid ? GRID_OVERSCAN : LIST_OVERSCAN,
    gap: grid ? GRID_GAP : LIST_GAP,
    scrollMargin,
    initialMeasurementsCache: keptLayout,
  });
  // A grid row keeps its element when it is drawn again for other entries,
  // and a row drawn anew takes the size last known for its place; the
  // virtualizer itself measures neither (its resize observer reports them
  // after the frame is painted, a frame late). So the drawn rows are measured
  // after every render, which lays the page out anyway, and a row whose height
  // changed moves the rows below it before this frame is painted.
  useLayoutEffect(() => {
    if (!grid || !list || !windowed) {
      return;
    }
    for (const band of Array.from(list.children)) {
      const index = Number(band.getAttribute("data-index"));
      virtualizer.resizeItem(index, (band as HTMLElement).offsetHeight);
    }
  });
  useEffect(
    () => () => {
      keptLayout = Array.from(virtualizer.measurementsCache, ({ index, key, start, size, end, lane }) => ({
        index,
        key,
        start,
        size,
        end,
        lane,
      }));
    },
    [virtualizer],
  );

  const onFocus = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const card = (event.target as Element).closest("[data-plugin-id]");
    setFocusedId(card?.getAttribute("data-plugin-id") ?? null);
  }, []);
  const onBlur = useCallback((event: FocusEvent<HTMLDivElement>) => {
    // Leaving the window keeps the card: focus comes back to it.
    if (!event.currentTarget.ownerDocument.hasFocus()) {
      return;
    }
    if (!(event.relatedTarget instanceof Node) || !event.currentTarget.contains(event.relatedTarget)) {
      setFocusedId(null);
    }
  }, []);

  const empty = rows.length === 0;
  const hasQuery = searchText !== "";
  const bandProps = { platform, viewMode, onInstall, onSelect };

  let content: ReactNode;
  if (scroller === undefined) {
    // Not placed yet: the first layout effect finds the scrolling element
    // and draws before the first paint.
    content = null;
  } else if (windowed) {
    content = virtualizer.getVirtualItems().map((item) => {
      const band = bands[item.index];
      return (
        <div
          key={item.key.toString()}
          data-index={item.index}
          ref={virtualizer.measureElement}
          style={bandStyle(grid, columns, {
            position: "absolute",
            top: 0,
            left: 0,
            width: "100%",
            transform: `translateY(${item.start - scrollMargin}px)`,
          })}
        >
          <BandCards band={band} {...bandProps} />
        </div>
      );
    });
  } else {
    content = bands.map((band) => (
      <div key={band.key} style={bandStyle(grid, columns)}>
        <BandCards band={band} {...bandProps} />
      </div>
    ));
  }

  return (
    <>
      {empty ? (
        <div data-testid="catalog-empty" className="py-10">
          <EmptyState
            icon={SearchX}
            title="No results found"
            description={
              hasQuery ? (
                <>
                  We couldn’t find anything matching <SearchText text={searchText} />.
                </>
              ) : (
                "No resources match the current catalog filter."
              )
            }
            suggestions={["Try a broader search", "Check spelling", "Browse categories"]}
            primaryAction={
              hasQuery ? { label: "Clear search", variant: "secondary", onClick: onClearSearch } : undefined
            }
            secondaryAction={
              selectedCategory !== "All" ? { label: "Browse all", variant: "outline", onClick: onBrowseAll } : undefined
            }
          />
        </div>
      ) : null}
      <div
        ref={setList}
        data-testid="catalog-results"
        data-view-mode={viewMode}
        data-result-count={rows.length}
        data-windowed={windowed ? "true" : "false"}
        hidden={empty}
        onFocus={onFocus}
        onBlur={onBlur}
        className={windowed ? undefined : grid ? "flex flex-col gap-4" : "flex flex-col gap-3"}
        style={empty ? { display: "none" } : windowed ? { position: "relative", height: virtualizer.getTotalSize() } : undefined}
      >
        {content}
      </div>
    </>
  );
});
