// The screens after the first one come in a script of their own (screens.ts),
// fetched once the first screen has been painted, so that compiling and
// running their code is not part of the page's start. A screen opened before
// that script is in shows an empty content area for the moment it takes.

import { Suspense, lazy, useState, type ComponentType } from "react";

type ScreensModule = typeof import("./screens");
type ScreenName = keyof ScreensModule;

let loaded: ScreensModule | null = null;
let loading: Promise<ScreensModule> | null = null;

/** Fetches the screens' script, once; a failed fetch is tried again by the next call. */
export function loadDeferredScreens(): Promise<ScreensModule> {
  if (!loading) {
    const attempt = import("./screens").then((module) => {
      loaded = module;
      return module;
    });
    attempt.catch(() => {
      if (loading === attempt) {
        loading = null;
      }
    });
    loading = attempt;
  }
  return loading;
}

/** A route's element for the screen `name` of the screens' script. */
export function deferredScreen(name: ScreenName): ComponentType {
  const Lazy = lazy(() => loadDeferredScreens().then((module) => ({ default: module[name] as ComponentType })));
  function DeferredScreen() {
    // Chosen once per mount: a screen that waited for the script keeps its
    // element when the script comes.
    const [Screen] = useState<ComponentType>(() => (loaded ? (loaded[name] as ComponentType) : Lazy));
    return (
      <Suspense fallback={null}>
        <Screen />
      </Suspense>
    );
  }
  DeferredScreen.displayName = `Deferred(${name})`;
  return DeferredScreen;
}
