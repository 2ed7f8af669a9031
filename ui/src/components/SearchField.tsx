import { useDeferredValue, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Search } from "lucide-react";
import { appStore } from "../store";

export interface SharedSearchText {
  /** The text as typed, for the field. */
  typed: string;
  setTyped: (text: string) => void;
  /** The text the screen filters with: it follows the typing in a deferred render. */
  deferred: string;
}

/**
 * The search text that the catalog, the Installed page, the header and the
 * command palette share, held by the screen that shows its field. A keystroke
 * redraws only the component using this; the store receives the text after
 * the deferred render has drawn the screen for it, and whatever reads the
 * store (the header) follows from there. A text set elsewhere (the palette,
 * "Clear search") replaces the typed one.
 */
export function useSharedSearchText(): SharedSearchText {
  const [typed, setTyped] = useState(() => appStore.getState().searchQuery);
  const deferred = useDeferredValue(typed);
  // The last text this screen and the store agreed on.
  const published = useRef(typed);
  const typedRef = useRef(typed);
  typedRef.current = typed;

  // Listened to rather than selected, so that the store taking this screen's
  // own text does not draw the screen again.
  useLayoutEffect(() => {
    const follow = (stored: string) => {
      if (stored !== published.current) {
        published.current = stored;
        setTyped(stored);
      }
    };
    follow(appStore.getState().searchQuery);
    return appStore.subscribe((state) => follow(state.searchQuery));
  }, []);

  useEffect(() => {
    if (deferred !== published.current) {
      published.current = deferred;
      appStore.getState().setSearchQuery(deferred);
    }
  }, [deferred]);

  // Text typed just before the screen goes away still reaches the store.
  useEffect(
    () => () => {
      if (typedRef.current !== published.current) {
        appStore.getState().setSearchQuery(typedRef.current);
      }
    },
    [],
  );

  return { typed, setTyped, deferred };
}

export interface SearchFieldProps {
  testId: string;
  label: string;
  placeholder: string;
  search: SharedSearchText;
}

/** The field of the shared search text, on a screen that holds it with `useSharedSearchText`. */
export function SearchField({ testId, label, placeholder, search }: SearchFieldProps) {
  return (
    <label className="flex h-11 items-center gap-3 rounded-xl border border-white/10 bg-white/[0.03] px-3 focus-within:border-primary/40 focus-within:ring-2 focus-within:ring-primary/40">
      <Search className="h-4 w-4 shrink-0 text-slate-500" aria-hidden="true" />
      <input
        type="search"
        data-testid={testId}
        aria-label={label}
        placeholder={placeholder}
        value={search.typed}
        onChange={(event) => search.setTyped(event.target.value)}
        autoComplete="off"
        spellCheck={false}
        className="h-full min-w-0 flex-1 bg-transparent text-sm text-white outline-none placeholder:text-slate-500"
      />
    </label>
  );
}
