import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Outlet, useNavigate } from "react-router-dom";
import { InstallBanner, InstallPanel, isEndedWithoutEvent } from "../features/install";
import { appStore } from "../store";
import { CommandPalette } from "./CommandPalette";
import { FrameHeader } from "./FrameHeader";
import { frameKeyAction } from "./keys";
import { updatesCount as countUpdates } from "./navigation";
import { buildPaletteSections, pluginResults, type PaletteActions } from "./palette";
import { readRecentSearches, storeRecentSearches, withRememberedSearch } from "./recentSearches";
import { useRouteScroll } from "./routeScroll";
import { Sidebar } from "./Sidebar";
import { appActions } from "../components/appActions";
import { topModal } from "../components/modalFocus";

/** Time without typing before the palette's plugin results follow the query. */
export const PALETTE_DEBOUNCE_MS = 180;

/**
 * The layout around every screen once setup is done: sidebar, header, install
 * banner, the routed screen, and the install panel and command palette over
 * them. It also owns the global keyboard shortcuts.
 */
export function AppFrame() {
  const navigate = useNavigate();
  const bootstrap = appStore((state) => state.bootstrap);

  const [paletteOpen, setPaletteOpen] = useState(false);
  const [typedQuery, setTypedQuery] = useState("");
  const [debouncedQuery, setDebouncedQuery] = useState("");
  const [recentSearches, setRecentSearches] = useState(readRecentSearches);

  const updates = useMemo(() => countUpdates(bootstrap), [bootstrap]);
  const content = useRef<HTMLElement>(null);
  useRouteScroll(content);

  const openPalette = useCallback((query?: string) => {
    const text = query ?? appStore.getState().searchQuery;
    setTypedQuery(text);
    setDebouncedQuery(text);
    setPaletteOpen(true);
  }, []);
  const closePalette = useCallback(() => setPaletteOpen(false), []);

  useEffect(() => {
    if (typedQuery === debouncedQuery) {
      return;
    }
    const timer = setTimeout(() => setDebouncedQuery(typedQuery), PALETTE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [typedQuery, debouncedQuery]);

  const storedOnce = useRef(false);
  useEffect(() => {
    // The list read at start is already stored; only later changes are written.
    if (!storedOnce.current) {
      storedOnce.current = true;
      return;
    }
    storeRecentSearches(recentSearches);
  }, [recentSearches]);

  const rememberSearch = useCallback((text: string) => {
    if (text.trim() !== "") {
      setRecentSearches((list) => withRememberedSearch(list, text));
    }
  }, []);

  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;

  const actions = useMemo<PaletteActions>(
    () => ({
      openPlugin(pluginId, typed) {
        rememberSearch(typed);
        navigateRef.current(`/plugin/${encodeURIComponent(pluginId)}`);
      },
      searchCatalog(query) {
        rememberSearch(query);
        appStore.getState().setSearchQuery(query);
        navigateRef.current("/plugins");
      },
      openRecentSearch(query) {
        appStore.getState().setSearchQuery(query);
        navigateRef.current("/plugins");
      },
      navigate(path) {
        navigateRef.current(path);
      },
      checkForUpdates() {
        void appActions.checkForAppUpdate({ forcePrompt: true });
      },
      refreshCatalog() {
        void appActions.loadApp();
      },
      detectObs() {
        void appActions.detectObs();
      },
    }),
    [rememberSearch],
  );

  const results = useMemo(
    () => (paletteOpen && bootstrap ? pluginResults(bootstrap.plugins, bootstrap.installedPlugins, debouncedQuery) : []),
    [paletteOpen, bootstrap, debouncedQuery],
  );
  const sections = useMemo(
    () =>
      paletteOpen
        ? buildPaletteSections({ typedQuery, results, recentSearches, updatesCount: updates, actions })
        : [],
    [paletteOpen, typedQuery, results, recentSearches, updates, actions],
  );

  // One window listener for the whole page life of the frame; it reads the
  // current state through refs and the store.
  const paletteOpenRef = useRef(paletteOpen);
  paletteOpenRef.current = paletteOpen;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const store = appStore.getState();
      const action = frameKeyAction(event, {
        paletteOpen: paletteOpenRef.current,
        installProgress: store.installProgress,
        installPanelVisible: store.isInstallProgressVisible,
        installEndedByReply: isEndedWithoutEvent(store.installProgress, store.lastInstallResponse, store.lastInstallRequest),
        blockingDialog: topModal() === "app-update" || topModal() === "confirm",
      });
      if (!action) {
        return;
      }
      event.preventDefault();
      switch (action.kind) {
        case "open-palette":
          openPalette();
          break;
        case "close-palette":
          setPaletteOpen(false);
          break;
        case "navigate":
          navigateRef.current(action.path);
          break;
        case "hide-install":
          store.hideInstallProgress();
          break;
        case "clear-install":
          store.clearInstallProgress();
          break;
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [openPalette]);

  return (
    <div data-testid="app-frame" className="flex h-screen overflow-hidden">
      <Sidebar obsPath={bootstrap?.settings.obsPath} updatesCount={updates} />
      <div className="flex min-w-0 flex-1 flex-col">
        <FrameHeader detection={bootstrap?.obsDetection} onOpenPalette={openPalette} />
        <div className="shrink-0 px-4 pt-3 empty:hidden sm:px-6">
          <InstallBanner />
        </div>
        {/* Focusable from script only: it takes the focus when the control that had it goes away, so the keys still scroll. */}
        <main ref={content} data-testid="frame-content" tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto outline-none">
          <Outlet />
        </main>
      </div>
      <InstallPanel />
      <CommandPalette
        open={paletteOpen}
        query={typedQuery}
        sections={sections}
        onClose={closePalette}
        onQueryChange={setTypedQuery}
      />
    </div>
  );
}
