import { useEffect, useState } from "react";
import { hasCodeHostSource } from "../../lib/catalogRules";
import { desktopApi, toErrorMessage } from "../../lib/desktopApi";
import type { GitHubReleaseInfo, PluginCatalogEntry } from "../../lib/types";

export const RELEASE_LOOKUP_FALLBACK = "Could not load release assets.";

export interface ReleaseLookup {
  release: GitHubReleaseInfo | null;
  error: string | null;
  loading: boolean;
  /** Name of the asset the user picked, or null for the release's best one. */
  chosenName: string | null;
  showAll: boolean;
  choose(name: string): void;
  toggleShowAll(): void;
}

interface LookupState {
  /** The entry record this state belongs to. */
  entry: PluginCatalogEntry | null;
  release: GitHubReleaseInfo | null;
  error: string | null;
  loading: boolean;
  chosenName: string | null;
  showAll: boolean;
}

function startingState(entry: PluginCatalogEntry | null): LookupState {
  return {
    entry,
    release: null,
    error: null,
    loading: entry !== null && hasCodeHostSource(entry),
    chosenName: null,
    showAll: false,
  };
}

/**
 * Looks up the entry's latest release whenever the entry record changes (another
 * plugin, or a reload of the application state), forgetting the asset picked
 * before. A reply that arrives after the entry changed again, or after the page
 * went away, is dropped.
 */
export function useReleaseLookup(entry: PluginCatalogEntry | null | undefined): ReleaseLookup {
  const subject = entry ?? null;
  const [state, setState] = useState<LookupState>(() => startingState(subject));

  useEffect(() => {
    setState(startingState(subject));
    if (!subject || !hasCodeHostSource(subject)) {
      return;
    }
    let current = true;
    const settle = (change: Pick<LookupState, "release" | "error">) => {
      if (current) {
        setState((held) => (held.entry === subject ? { ...held, ...change, loading: false } : held));
      }
    };
    desktopApi.getGitHubReleaseInfo(subject.id).then(
      (release) => settle({ release: release ?? null, error: null }),
      (error: unknown) => settle({ release: null, error: toErrorMessage(error, RELEASE_LOOKUP_FALLBACK) }),
    );
    return () => {
      current = false;
    };
  }, [subject]);

  // Until the effect has caught up with a new entry record, show that record's starting state.
  const shown = state.entry === subject ? state : startingState(subject);
  return {
    release: shown.release,
    error: shown.error,
    loading: shown.loading,
    chosenName: shown.chosenName,
    showAll: shown.showAll,
    choose: (name) => setState((held) => (held.entry === subject ? { ...held, chosenName: name } : held)),
    toggleShowAll: () => setState((held) => (held.entry === subject ? { ...held, showAll: !held.showAll } : held)),
  };
}
