// The page's global keyboard shortcuts. Mod+K, Mod+"," and "/" are matched by
// the character the key types (`KeyboardEvent.key`), so they follow the user's
// keyboard layout and the numeric keypad's "/" counts too. Alt+digit is matched
// on the physical key (`KeyboardEvent.code`), because Option+digit on macOS
// types a symbol instead of the digit.

import type { InstallProgressRecord } from "../store";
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
  key: string;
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
  /**
   * An overlay above the install panel holds the window (the app update dialog,
   * a confirmation): the frame's keys wait until it is gone.
   */
  blockingDialog?: boolean;
}

export type FrameKeyAction =
  | { kind: "open-palette" }
  | { kind: "close-palette" }
  | { kind: "navigate"; path: string }
  | { kind: "hide-install" }
  | { kind: "clear-install" };

/**
 * Whether the key typed `character` (letters in either case). With a modifier
 * held, a layout whose keys type no Latin characters (Cyrillic, Greek, …)
 * reports its own letter; for such a key, `physicalCode` (the key in the place
 * of `character` on a US layout) stands for the character, as the user's system
 * does for its own shortcuts.
 */
function typedCharacterIs(
  event: Pick<ShortcutKey, "key" | "code">,
  character: string,
  physicalCode?: string,
): boolean {
  const typed = event.key ?? "";
  if (typed.toLowerCase() === character) {
    return true;
  }
  const nonLatin = [...typed].length === 1 && typed.codePointAt(0)! > 0x7f;
  return physicalCode !== undefined && nonLatin && event.code === physicalCode;
}

/** What a key press on the window does in the frame; null when the frame leaves it alone. */
export function frameKeyAction(event: ShortcutKey, state: FrameKeyState): FrameKeyAction | null {
  if (event.defaultPrevented || state.blockingDialog === true) {
    return null;
  }
  const mod = event.ctrlKey || event.metaKey;
  // The screen behind the install panel takes no shortcut; Escape is the panel's.
  const panelShown = state.installPanelVisible && state.installProgress !== null;
  if (panelShown && event.key !== "Escape") {
    return null;
  }

  if (mod && typedCharacterIs(event, "k", "KeyK")) {
    return { kind: "open-palette" };
  }
  // The other shortcuts leave a field the user types in alone: Alt (Option)
  // with a digit types "#", "[" or "]" on some layouts, and moving to another
  // screen would take the typed text with it.
  const typing = isTypingTarget(event.target);
  if (mod && !typing && typedCharacterIs(event, ",", "Comma")) {
    return { kind: "navigate", path: "/settings" };
  }
  // Shift may be part of typing "/" (German and French layouts need it); on a
  // US layout Shift turns the key into "?", which is no match.
  if (!mod && !event.altKey && typedCharacterIs(event, "/") && !typing) {
    return { kind: "open-palette" };
  }
  if (event.altKey && !mod && !event.shiftKey && !typing) {
    const entry = navigationEntryForCode(event.code);
    if (entry) {
      return { kind: "navigate", path: entry.path };
    }
  }
  if (event.key === "Escape") {
    if (state.paletteOpen) {
      return { kind: "close-palette" };
    }
    if (typing) {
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
