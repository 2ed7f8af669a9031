import { describe, expect, it } from "vitest";
import type { InstallProgressRecord } from "../store";
import { frameKeyAction, isInstallProgressTerminal, isTypingTarget, type FrameKeyState, type ShortcutKey } from "./keys";

/** A key event: the character typed (`key`) and the physical key (`code`). */
function key(typed: string, code: string, modifiers: Partial<ShortcutKey> = {}): ShortcutKey {
  return {
    key: typed,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    defaultPrevented: false,
    target: document.body,
    ...modifiers,
  };
}

const running: InstallProgressRecord = { pluginId: "tuna", stage: "downloading", progress: 30, message: "Downloading", detail: null, terminal: false };
const finished: InstallProgressRecord = { ...running, stage: "completed", progress: 100, terminal: true };

const idle: FrameKeyState = { paletteOpen: false, installProgress: null, installPanelVisible: false };

function field(tag: "input" | "textarea" | "select"): HTMLElement {
  const element = document.createElement(tag);
  document.body.appendChild(element);
  return element;
}

function editable(): HTMLElement {
  const element = document.createElement("div");
  element.setAttribute("contenteditable", "true");
  document.body.appendChild(element);
  return element;
}

describe("frameKeyAction", () => {
  const cases: Array<{ name: string; event: ShortcutKey; state?: Partial<FrameKeyState>; action: ReturnType<typeof frameKeyAction> }> = [
    { name: "Ctrl+K", event: key("k", "KeyK", { ctrlKey: true }), action: { kind: "open-palette" } },
    { name: "Cmd+K", event: key("k", "KeyK", { metaKey: true }), action: { kind: "open-palette" } },
    { name: "Cmd+K while typing", event: key("k", "KeyK", { metaKey: true, target: field("input") }), action: { kind: "open-palette" } },
    { name: "K alone", event: key("k", "KeyK"), action: null },
    { name: "Ctrl+,", event: key(",", "Comma", { ctrlKey: true }), action: { kind: "navigate", path: "/settings" } },
    { name: "/", event: key("/", "Slash"), action: { kind: "open-palette" } },
    { name: "/ in a text field", event: key("/", "Slash", { target: field("input") }), action: null },
    { name: "/ in a text area", event: key("/", "Slash", { target: field("textarea") }), action: null },
    { name: "Shift+/ (types ?)", event: key("?", "Slash", { shiftKey: true }), action: null },
    { name: "Alt+/", event: key("/", "Slash", { altKey: true }), action: null },
    { name: "Alt+1", event: key("1", "Digit1", { altKey: true }), action: { kind: "navigate", path: "/" } },
    { name: "Alt+2", event: key("2", "Digit2", { altKey: true }), action: { kind: "navigate", path: "/plugins" } },
    { name: "Alt+3", event: key("3", "Digit3", { altKey: true }), action: { kind: "navigate", path: "/installed" } },
    { name: "Alt+4", event: key("4", "Digit4", { altKey: true }), action: { kind: "navigate", path: "/updates" } },
    { name: "Alt+5", event: key("5", "Digit5", { altKey: true }), action: { kind: "navigate", path: "/settings" } },
    { name: "Alt+6 while typing", event: key("6", "Digit6", { altKey: true, target: field("input") }), action: null },
    { name: "Option+3 typing # in a text area", event: key("#", "Digit3", { altKey: true, target: field("textarea") }), action: null },
    { name: "Option+5 typing [ in a content-editable", event: key("[", "Digit5", { altKey: true, target: editable() }), action: null },
    { name: "Ctrl+, while typing", event: key(",", "Comma", { ctrlKey: true, target: field("input") }), action: null },
    { name: "Alt+3 on a button", event: key("3", "Digit3", { altKey: true, target: document.createElement("button") }), action: { kind: "navigate", path: "/installed" } },
    { name: "Alt+7", event: key("7", "Digit7", { altKey: true }), action: null },
    { name: "Ctrl+Alt+1 (AltGr)", event: key("1", "Digit1", { altKey: true, ctrlKey: true }), action: null },
    { name: "Alt+Shift+1", event: key("1", "Digit1", { altKey: true, shiftKey: true }), action: null },
    { name: "an event handled elsewhere", event: key("k", "KeyK", { ctrlKey: true, defaultPrevented: true }), action: null },
    { name: "Escape, palette open", event: key("Escape", "Escape", { target: field("input") }), state: { paletteOpen: true }, action: { kind: "close-palette" } },
    { name: "Escape, nothing open", event: key("Escape", "Escape"), action: null },
    {
      name: "Escape, panel open on a running install",
      event: key("Escape", "Escape"),
      state: { installProgress: running, installPanelVisible: true },
      action: { kind: "hide-install" },
    },
    ...[key("1", "Digit1", { altKey: true }), key("k", "KeyK", { ctrlKey: true }), key(",", "Comma", { metaKey: true }), key("/", "Slash")].map(
      (event) => ({ name: `${event.key} with the install panel open`, event, state: { installProgress: running, installPanelVisible: true }, action: null }),
    ),
    ...[key("1", "Digit1", { altKey: true }), key("k", "KeyK", { ctrlKey: true }), key("/", "Slash"), key("Escape", "Escape")].map((event) => ({
      name: `${event.key} under the app update dialog or a confirmation`,
      event,
      state: { blockingDialog: true, installProgress: finished, installPanelVisible: false },
      action: null,
    })),
    {
      name: "Escape, panel hidden on a running install",
      event: key("Escape", "Escape"),
      state: { installProgress: running, installPanelVisible: false },
      action: null,
    },
    {
      name: "Escape, panel open on a finished install",
      event: key("Escape", "Escape"),
      state: { installProgress: finished, installPanelVisible: true },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape, panel hidden on a finished install",
      event: key("Escape", "Escape"),
      state: { installProgress: finished, installPanelVisible: false },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape, panel open on an install its reply ended without a last event",
      event: key("Escape", "Escape"),
      state: { installProgress: running, installPanelVisible: true, installEndedByReply: true },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape in a text field leaves the install alone",
      event: key("Escape", "Escape", { target: field("input") }),
      state: { installProgress: finished, installPanelVisible: true },
      action: null,
    },
  ];

  it.each(cases)("$name", ({ event, state, action }) => {
    expect(frameKeyAction(event, { ...idle, ...state })).toEqual(action);
  });
});

describe("frameKeyAction on other keyboard layouts", () => {
  const palette = { kind: "open-palette" } as const;
  const settings = { kind: "navigate", path: "/settings" } as const;
  it.each([
    { name: "Dvorak Ctrl+K (the key in the place of V)", event: key("k", "KeyV", { ctrlKey: true }), action: palette },
    { name: "Dvorak Ctrl with the key in the place of K (types t)", event: key("t", "KeyK", { ctrlKey: true }), action: null },
    { name: "Dvorak Cmd+, (the key in the place of W)", event: key(",", "KeyW", { metaKey: true }), action: settings },
    { name: "Dvorak / (the key in the place of [)", event: key("/", "BracketLeft"), action: palette },
    { name: "AZERTY Ctrl+, (the key in the place of M)", event: key(",", "KeyM", { ctrlKey: true }), action: settings },
    { name: "AZERTY Ctrl with the key in the place of , (types ;)", event: key(";", "Comma", { ctrlKey: true }), action: null },
    { name: "AZERTY Shift+: types /", event: key("/", "Period", { shiftKey: true }), action: palette },
    { name: "German Shift+7 types /", event: key("/", "Digit7", { shiftKey: true }), action: palette },
    { name: "the keypad's /", event: key("/", "NumpadDivide"), action: palette },
    { name: "Ctrl+Shift+K", event: key("K", "KeyK", { ctrlKey: true, shiftKey: true }), action: palette },
    { name: "Russian Ctrl+K (types л)", event: key("л", "KeyK", { ctrlKey: true }), action: palette },
    { name: "Russian Cmd+, (types б)", event: key("б", "Comma", { metaKey: true }), action: settings },
    { name: "Canadian French é in the place of /", event: key("é", "Slash"), action: null },
    { name: "macOS Option+1 types ¡", event: key("¡", "Digit1", { altKey: true }), action: { kind: "navigate", path: "/" } },
    { name: "AZERTY Alt+& (the digit 1 key)", event: key("&", "Digit1", { altKey: true }), action: { kind: "navigate", path: "/" } },
  ])("$name", ({ event, action }) => {
    expect(frameKeyAction(event, idle)).toEqual(action);
  });
});

describe("isTypingTarget", () => {
  it.each([
    { name: "an input", make: () => field("input"), typing: true },
    { name: "a select", make: () => field("select"), typing: true },
    {
      name: "a span inside an editable element",
      make: () => {
        const host = document.createElement("div");
        host.setAttribute("contenteditable", "true");
        const inner = document.createElement("span");
        host.appendChild(inner);
        document.body.appendChild(host);
        return inner;
      },
      typing: true,
    },
    {
      name: "an element marked not editable",
      make: () => {
        const host = document.createElement("div");
        host.setAttribute("contenteditable", "false");
        document.body.appendChild(host);
        return host;
      },
      typing: false,
    },
    { name: "a button", make: () => document.createElement("button"), typing: false },
    { name: "the window", make: () => window, typing: false },
    { name: "nothing", make: () => null, typing: false },
  ])("$name: $typing", ({ make, typing }) => {
    expect(isTypingTarget(make())).toBe(typing);
  });
});

describe("isInstallProgressTerminal", () => {
  it.each([
    { stage: "downloading", terminal: false, result: false },
    { stage: "downloading", terminal: true, result: true },
    { stage: "preparing", terminal: undefined, result: false },
    ...["completed", "error", "canceled", "review", "manual"].map((stage) => ({ stage, terminal: false, result: true })),
  ])("$stage (terminal $terminal) is $result", ({ stage, terminal, result }) => {
    expect(isInstallProgressTerminal({ ...running, stage, terminal })).toBe(result);
  });

  it("is false without a record", () => {
    expect(isInstallProgressTerminal(null)).toBe(false);
  });
});
