// Focus and reach of the full-window overlays (install panel, app update
// dialog, confirmation dialog, command palette). The overlay on top takes the
// focus when it opens and keeps Tab and Shift+Tab inside itself; everything
// outside it is inert (no focus, no pointer, hidden from assistive technology)
// until it closes, when the focus goes back to the control that opened it.
// Escape, where the overlay may be dismissed, closes it.

import { useLayoutEffect, useRef, type RefObject } from "react";

export type ModalKind = "install-panel" | "app-update" | "confirm" | "palette";

interface ModalEntry {
  kind: ModalKind;
  node: HTMLElement;
  /** Latest options of the overlay's owner. */
  options: { current: ModalFocusOptions };
}

export interface ModalFocusOptions {
  /** The element that takes the focus on opening; by default the first control, else the overlay's dialog. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Runs on Escape inside the overlay; without it Escape is left to others. */
  onEscape?: () => void;
}

/** Parts of the page that stay reachable under every overlay: the toasts announce results. */
export const STAYS_LIVE_ATTRIBUTE = "data-stays-live";

/** Marks the control that takes the focus when its overlay opens (else the first one does). */
export const AUTOFOCUS_ATTRIBUTE = "data-autofocus";

const stack: ModalEntry[] = [];
const madeInert = new Set<Element>();

/** The overlay on top, if any. */
export function topModal(): ModalKind | null {
  return stack.length > 0 ? stack[stack.length - 1].kind : null;
}

const TABBABLE = [
  "a[href]",
  "button",
  "input",
  "select",
  "textarea",
  "[tabindex]",
  '[contenteditable]:not([contenteditable="false"])',
].join(",");

/** The controls inside `root` that Tab reaches, in document order. */
export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((element) => {
    if (element.tabIndex < 0 || element.closest("[inert]")) {
      return false;
    }
    if ((element as HTMLButtonElement).disabled) {
      return false;
    }
    if (element instanceof HTMLInputElement && element.type === "hidden") {
      return false;
    }
    // Elements that are not drawn (display none, inside a hidden parent) take no focus.
    return element.getClientRects().length > 0 || !hasLayout();
  });
}

/** jsdom lays nothing out; there every element counts as drawn. */
function hasLayout(): boolean {
  return document.body.getClientRects().length > 0;
}

/** Marks everything outside `keep` inert, walking down from the body along the kept nodes' ancestors. */
function applyInert(): void {
  for (const element of madeInert) {
    element.removeAttribute("inert");
  }
  madeInert.clear();
  const top = stack[stack.length - 1];
  if (!top || !top.node.isConnected) {
    return;
  }
  const keep: Element[] = [top.node, ...Array.from(document.querySelectorAll(`[${STAYS_LIVE_ATTRIBUTE}]`))];
  const onPath = new Set<Element>();
  for (const node of keep) {
    for (let element: Element | null = node; element && element !== document.body; element = element.parentElement) {
      onPath.add(element);
    }
  }
  const kept = new Set(keep);
  const walk = (parent: Element) => {
    for (const child of Array.from(parent.children)) {
      if (kept.has(child)) {
        continue;
      }
      if (onPath.has(child)) {
        walk(child);
      } else if (!child.hasAttribute("inert") && child.tagName !== "SCRIPT") {
        child.setAttribute("inert", "");
        madeInert.add(child);
      }
    }
  };
  walk(document.body);
}

function focusInto(entry: ModalEntry): void {
  const wanted =
    entry.options.current.initialFocus?.current ??
    tabbableIn(entry.node).find((element) => element.hasAttribute(AUTOFOCUS_ATTRIBUTE));
  const target = wanted ?? tabbableIn(entry.node)[0] ?? dialogOf(entry.node);
  target.focus({ preventScroll: true });
}

/** The element with the dialog role inside an overlay (or the overlay itself), made focusable. */
function dialogOf(node: HTMLElement): HTMLElement {
  const dialog = node.querySelector<HTMLElement>('[role="dialog"], [role="alertdialog"]') ?? node;
  if (!dialog.hasAttribute("tabindex")) {
    dialog.setAttribute("tabindex", "-1");
  }
  return dialog;
}

function onWindowKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top || event.defaultPrevented) {
    return;
  }
  if (event.key === "Escape") {
    const onEscape = top.options.current.onEscape;
    if (onEscape) {
      event.preventDefault();
      onEscape();
    }
    return;
  }
  if (event.key !== "Tab" || event.ctrlKey || event.metaKey || event.altKey) {
    return;
  }
  const controls = tabbableIn(top.node);
  const active = document.activeElement;
  if (controls.length === 0) {
    event.preventDefault();
    dialogOf(top.node).focus();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = active instanceof Node && top.node.contains(active);
  // From the first control, from the dialog itself or from outside, Shift+Tab goes round to the last control.
  if (event.shiftKey && (!inside || active === first || !controls.includes(active as HTMLElement))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function push(entry: ModalEntry): void {
  if (stack.length === 0) {
    // Capture: the overlay on top sees a key before the page's own shortcuts.
    window.addEventListener("keydown", onWindowKeyDown, true);
  }
  stack.push(entry);
  applyInert();
}

function remove(entry: ModalEntry): void {
  const index = stack.indexOf(entry);
  if (index >= 0) {
    stack.splice(index, 1);
  }
  if (stack.length === 0) {
    window.removeEventListener("keydown", onWindowKeyDown, true);
  }
  applyInert();
}

/** Where the focus goes when the opener is gone: the overlay below, else the screen's content. */
function fallbackFocus(): HTMLElement | null {
  const below = stack[stack.length - 1];
  if (below) {
    return tabbableIn(below.node)[0] ?? dialogOf(below.node);
  }
  return document.querySelector<HTMLElement>("main[tabindex]");
}

/**
 * Makes the overlay whose outermost element is `ref` modal while `open`:
 * focus in, Tab kept inside, the rest of the page inert, Escape as given,
 * focus back to the opener on closing.
 */
export function useModalFocus(
  kind: ModalKind,
  open: boolean,
  ref: RefObject<HTMLElement | null>,
  options: ModalFocusOptions = {},
): void {
  const latest = useRef(options);
  latest.current = options;

  useLayoutEffect(() => {
    const node = ref.current;
    if (!open || !node) {
      return;
    }
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;
    const entry: ModalEntry = { kind, node, options: latest };
    push(entry);
    if (!(document.activeElement instanceof Node && node.contains(document.activeElement))) {
      focusInto(entry);
    }
    return () => {
      const wasTop = stack[stack.length - 1] === entry;
      remove(entry);
      if (!wasTop) {
        return;
      }
      const focusStillInside =
        document.activeElement === document.body || (document.activeElement instanceof Node && node.contains(document.activeElement));
      if (!focusStillInside && document.activeElement !== null) {
        // Something else already took the focus (an overlay that opened in its place).
        return;
      }
      const target = opener && opener.isConnected && !opener.closest("[inert]") ? opener : fallbackFocus();
      target?.focus({ preventScroll: true });
    };
  }, [kind, open, ref]);
}
