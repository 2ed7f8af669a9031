import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { useLocation, useNavigationType } from "react-router-dom";

/** How many frames a restored position is retried while the screen is still growing to it. */
const RESTORE_FRAMES = 30;

/** Input that means the user scrolls on their own; a pending restore then gives way. */
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "pointerdown", "keydown"] as const;

/**
 * Scroll position of the frame's content area per history entry: a screen
 * reached by a link, a shortcut or the palette starts at the top; going back
 * or forward returns to where that entry was left. A screen that draws in
 * steps (the windowed catalog measures its cards once drawn) may be shorter
 * than the remembered position at first, so the position is set again on the
 * next frames until it is reached or the user scrolls.
 */
export function useRouteScroll(scroller: RefObject<HTMLElement>) {
  const location = useLocation();
  const navigationType = useNavigationType();
  const positions = useRef(new Map<string, number>());
  const currentKey = useRef(location.key);

  useEffect(() => {
    const element = scroller.current;
    if (!element) {
      return undefined;
    }
    const remember = () => positions.current.set(currentKey.current, element.scrollTop);
    element.addEventListener("scroll", remember, { passive: true });
    return () => element.removeEventListener("scroll", remember);
  }, [scroller]);

  useLayoutEffect(() => {
    currentKey.current = location.key;
    const element = scroller.current;
    if (!element) {
      return undefined;
    }
    const target = navigationType === "POP" ? (positions.current.get(location.key) ?? 0) : 0;
    element.scrollTop = target;
    if (element.scrollTop >= target - 1) {
      return undefined;
    }
    let frames = 0;
    let frame = 0;
    const stop = () => {
      cancelAnimationFrame(frame);
      for (const type of USER_SCROLL_EVENTS) {
        element.removeEventListener(type, stop);
      }
    };
    const retry = () => {
      element.scrollTop = target;
      frames += 1;
      if (element.scrollTop >= target - 1 || frames >= RESTORE_FRAMES) {
        stop();
      } else {
        frame = requestAnimationFrame(retry);
      }
    };
    for (const type of USER_SCROLL_EVENTS) {
      element.addEventListener(type, stop, { passive: true });
    }
    frame = requestAnimationFrame(retry);
    return stop;
  }, [location.key, navigationType, scroller]);
}
