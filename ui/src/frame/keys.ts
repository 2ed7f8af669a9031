// The page's global keyboard shortcuts. Keys are matched on `KeyboardEvent.code`
// (the physical key), so Option+digit on macOS, which types a symbol, still
// counts as Alt+digit.

import type { InstallProgressRecord } from "../store/installProgress";
import { navigationEntryForCode } from "./navigation";

const EDITABLE_SELECTOR = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

/** Whether a key event's target is a place where the user types. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) {
    return false;
  }
  if (target instanceof HTMLElement && target.isContentEditable) {
    return true;
  }
  return target.closest(EDITABLE_SELECTOR) !== null;
}

const TERMINAL_STAGES = new Set(["completed", "error", "canceled", "review", "manual"]);

export function isInstallProgressTerminal(record: InstallProgressRecord | null | undefined): boolean {
  if (!record) {
    return false;
  }
  return record.terminal === true || TERMINAL_STAGES.has(record.stage);
}

/** The parts of a key event the shortcuts look at. */
export interface ShortcutKey {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
  target: EventTarget | null;
}

export interface FrameKeyState {
  paletteOpen: boolean;
  installProgress: InstallProgressRecord | null;
  installPanelVisible: boolean;
  /**
   * The install's reply ended it although the record on show is not final (a
   * refusal for which no last progress event comes); it counts as finished.
   */
  installEndedByReply?: boolean;
}

export type FrameKeyAction =
  | { kind: "open-palette" }
  | { kind: "close-palette" }
  | { kind: "navigate"; path: string }
  | { kind: "hide-install" }
  | { kind: "clear-install" };

/** What a key press on the window does in the frame; null when the frame leaves it alone. */
export function frameKeyAction(event: ShortcutKey, state: FrameKeyState): FrameKeyAction | null {
  if (event.defaultPrevented) {
    return null;
  }
  const mod = event.ctrlKey || event.metaKey;

  if (mod && event.code === "KeyK") {
    return { kind: "open-palette" };
  }
  if (mod && event.code === "Comma") {
    return { kind: "navigate", path: "/settings" };
  }
  if (event.code === "Slash" && !mod && !event.altKey && !event.shiftKey && !isTypingTarget(event.target)) {
    return { kind: "open-palette" };
  }
  if (event.altKey && !mod && !event.shiftKey) {
    const entry = navigationEntryForCode(event.code);
    if (entry) {
      return { kind: "navigate", path: entry.path };
    }
  }
  if (event.code === "Escape") {
    if (state.paletteOpen) {
      return { kind: "close-palette" };
    }
    if (isTypingTarget(event.target)) {
      return null;
    }
    const record = state.installProgress;
    if (!record) {
      return null;
    }
    const terminal = isInstallProgressTerminal(record) || state.installEndedByReply === true;
    if (state.installPanelVisible) {
      return terminal ? { kind: "clear-install" } : { kind: "hide-install" };
    }
    return terminal ? { kind: "clear-install" } : null;
  }
  return null;
}
