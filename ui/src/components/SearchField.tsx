import { useDeferredValue } from "react";
import { Search } from "lucide-react";
import { appStore } from "../store";

export interface SharedSearchText {
  /** The text as typed: the store's, which the field shows. */
  typed: string;
  /** The text the screen filters with: it follows the typing in a deferred render. */
  deferred: string;
}

/**
 * The search text that the catalog, the Installed page, the header and the
 * command palette share. The store holds it alone: the field shows the store's
 * text and each keystroke writes it there, so a text set elsewhere (the
 * palette, "Clear search") is what the field shows. The screen filters with
 * the deferred text, drawn after the keystroke in a render that the next
 * keystroke may interrupt, so a keystroke redraws the field at once and the
 * results after it.
 */
export function useSharedSearchText(): SharedSearchText {
  const typed = appStore((state) => state.searchQuery);
  const deferred = useDeferredValue(typed);
  return { typed, deferred };
}

export interface SearchFieldProps {
  testId: string;
  label: string;
  placeholder: string;
  /** The store's search text, as the screen holding the field reads it with `useSharedSearchText`. */
  value: string;
}

/** The field of the shared search text: it shows `value` and writes each change to the store. */
export function SearchField({ testId, label, placeholder, value }: SearchFieldProps) {
  return (
    <label className="flex h-11 items-center gap-3 rounded-xl border border-white/10 bg-white/[0.03] px-3 focus-within:border-primary/40 focus-within:ring-2 focus-within:ring-primary/40">
      <Search className="h-4 w-4 shrink-0 text-slate-500" aria-hidden="true" />
      <input
        type="search"
        data-testid={testId}
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(event) => appStore.getState().setSearchQuery(event.target.value)}
        autoComplete="off"
        spellCheck={false}
        className="h-full min-w-0 flex-1 bg-transparent text-sm text-white outline-none placeholder:text-slate-500"
      />
    </label>
  );
}
