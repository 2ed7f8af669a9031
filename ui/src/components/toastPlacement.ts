// Where the toasts appear. Their home is the bottom right corner; while a modal
// dialog is open they move to a corner (or the middle of the top or bottom
// edge) where they cover none of its controls, and where possible none of the
// dialog at all. The app update dialog, for one, sits at the bottom right.

import { useCallback, useEffect, useRef, useState, type RefCallback } from "react";

export type ToastPosition = "bottom-right" | "top-right" | "bottom-left" | "top-left" | "top-center" | "bottom-center";

/** The toaster's home, and the other places in the order they are tried. */
export const TOAST_POSITIONS: readonly ToastPosition[] = [
  "bottom-right",
  "top-right",
  "bottom-left",
  "top-left",
  "top-center",
  "bottom-center",
];

// The toaster's geometry: its width and distance from the window's edges
// (sonner's defaults), and the height a stack of toasts takes: a three-line
// toast with the two behind it peeking out.
const TOAST_WIDTH = 356;
const TOAST_EDGE_OFFSET = 24;
const TOAST_STACK_HEIGHT = 160;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** An open dialog: its own box and the boxes of its controls. */
export interface DialogBounds {
  box: Box;
  controls: readonly Box[];
}

/** The area toasts take at `position` in a window of `width` × `height`. */
export function toastArea(position: ToastPosition, width: number, height: number): Box {
  const toastWidth = Math.min(TOAST_WIDTH, Math.max(0, width - 2 * TOAST_EDGE_OFFSET));
  const left = position.endsWith("right")
    ? width - TOAST_EDGE_OFFSET - toastWidth
    : position.endsWith("left")
      ? TOAST_EDGE_OFFSET
      : (width - toastWidth) / 2;
  const top = position.startsWith("top") ? TOAST_EDGE_OFFSET : height - TOAST_EDGE_OFFSET - TOAST_STACK_HEIGHT;
  return { left, top, right: left + toastWidth, bottom: top + TOAST_STACK_HEIGHT };
}

export function boxesOverlap(a: Box, b: Box): boolean {
  const empty = (box: Box) => box.right <= box.left || box.bottom <= box.top;
  if (empty(a) || empty(b)) {
    return false;
  }
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/**
 * The first place, in the order of `TOAST_POSITIONS`, that covers the fewest
 * dialog controls and, among those, the fewest dialogs.
 */
export function chooseToastPosition(width: number, height: number, dialogs: readonly DialogBounds[]): ToastPosition {
  let best: ToastPosition = TOAST_POSITIONS[0];
  let bestScore = [Infinity, Infinity];
  for (const position of TOAST_POSITIONS) {
    const area = toastArea(position, width, height);
    const controls = dialogs.reduce(
      (sum, dialog) => sum + dialog.controls.filter((control) => boxesOverlap(area, control)).length,
      0,
    );
    const covered = dialogs.filter((dialog) => boxesOverlap(area, dialog.box)).length;
    if (controls < bestScore[0] || (controls === bestScore[0] && covered < bestScore[1])) {
      best = position;
      bestScore = [controls, covered];
    }
  }
  return best;
}

const CONTROL_SELECTOR = 'button, a[href], input, select, textarea, [role="button"], [tabindex]:not([tabindex="-1"])';

// The dialogs on show, each registered by its own component, and who wants to
// hear when the set changes.
const shownDialogs = new Set<Element>();
const dialogListeners = new Set<() => void>();

function dialogsChanged() {
  dialogListeners.forEach((listener) => listener());
}

/**
 * A ref for a dialog's box: while the element is attached, toasts keep off its
 * controls.
 */
export function useToastClearance(): RefCallback<Element> {
  const attached = useRef<Element | null>(null);
  return useCallback((element: Element | null) => {
    if (attached.current) {
      shownDialogs.delete(attached.current);
    }
    attached.current = element;
    if (element) {
      shownDialogs.add(element);
    }
    dialogsChanged();
  }, []);
}

function boxOf(element: Element): Box {
  const { left, top, right, bottom } = element.getBoundingClientRect();
  return { left, top, right, bottom };
}

function measureDialogs(): DialogBounds[] {
  return [...shownDialogs].map((dialog) => ({
    box: boxOf(dialog),
    controls: [...dialog.querySelectorAll(CONTROL_SELECTOR)].map(boxOf),
  }));
}

/**
 * The toaster's position for the dialogs on show, followed as they open,
 * change and close and as the window is resized. Without a dialog nothing is
 * measured.
 */
export function useToastPosition(): ToastPosition {
  const [position, setPosition] = useState<ToastPosition>(TOAST_POSITIONS[0]);
  useEffect(() => {
    let frame = 0;
    let current: ToastPosition = TOAST_POSITIONS[0];
    const measure = () => {
      frame = 0;
      const next =
        shownDialogs.size > 0
          ? chooseToastPosition(window.innerWidth, window.innerHeight, measureDialogs())
          : TOAST_POSITIONS[0];
      if (next !== current) {
        current = next;
        setPosition(next);
      }
    };
    const schedule = () => {
      if (frame === 0) {
        frame = window.requestAnimationFrame(measure);
      }
    };
    // A dialog's content and size change as it goes from one state to the
    // next (the update dialog's failed form has other buttons).
    const watched = new Map<Element, () => void>();
    const watch = (dialog: Element) => {
      const changes = new MutationObserver(schedule);
      changes.observe(dialog, { childList: true, subtree: true, attributes: true, characterData: true });
      const resizes = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
      resizes?.observe(dialog);
      return () => {
        changes.disconnect();
        resizes?.disconnect();
      };
    };
    const follow = () => {
      for (const [dialog, stop] of watched) {
        if (!shownDialogs.has(dialog)) {
          stop();
          watched.delete(dialog);
        }
      }
      for (const dialog of shownDialogs) {
        if (!watched.has(dialog)) {
          watched.set(dialog, watch(dialog));
        }
      }
      schedule();
    };
    dialogListeners.add(follow);
    window.addEventListener("resize", schedule);
    follow();
    return () => {
      dialogListeners.delete(follow);
      window.removeEventListener("resize", schedule);
      watched.forEach((stop) => stop());
      if (frame !== 0) {
        window.cancelAnimationFrame(frame);
      }
    };
  }, []);
  return position;
}
