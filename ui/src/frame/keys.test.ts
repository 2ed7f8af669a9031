import { describe, expect, it } from "vitest";
import type { InstallProgressRecord } from "../store/installProgress";
import { frameKeyAction, isInstallProgressTerminal, isTypingTarget, type FrameKeyState, type ShortcutKey } from "./keys";

function key(code: string, modifiers: Partial<ShortcutKey> = {}): ShortcutKey {
  return {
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

describe("frameKeyAction", () => {
  const cases: Array<{ name: string; event: ShortcutKey; state?: Partial<FrameKeyState>; action: ReturnType<typeof frameKeyAction> }> = [
    { name: "Ctrl+K", event: key("KeyK", { ctrlKey: true }), action: { kind: "open-palette" } },
    { name: "Cmd+K", event: key("KeyK", { metaKey: true }), action: { kind: "open-palette" } },
    { name: "Cmd+K while typing", event: key("KeyK", { metaKey: true, target: field("input") }), action: { kind: "open-palette" } },
    { name: "K alone", event: key("KeyK"), action: null },
    { name: "Ctrl+,", event: key("Comma", { ctrlKey: true }), action: { kind: "navigate", path: "/settings" } },
    { name: "/", event: key("Slash"), action: { kind: "open-palette" } },
    { name: "/ in a text field", event: key("Slash", { target: field("input") }), action: null },
    { name: "/ in a text area", event: key("Slash", { target: field("textarea") }), action: null },
    { name: "Shift+/", event: key("Slash", { shiftKey: true }), action: null },
    { name: "Alt+/", event: key("Slash", { altKey: true }), action: null },
    { name: "Alt+1", event: key("Digit1", { altKey: true }), action: { kind: "navigate", path: "/" } },
    { name: "Alt+2", event: key("Digit2", { altKey: true }), action: { kind: "navigate", path: "/plugins" } },
    { name: "Alt+3", event: key("Digit3", { altKey: true }), action: { kind: "navigate", path: "/installed" } },
    { name: "Alt+4", event: key("Digit4", { altKey: true }), action: { kind: "navigate", path: "/updates" } },
    { name: "Alt+5", event: key("Digit5", { altKey: true }), action: { kind: "navigate", path: "/settings" } },
    { name: "Alt+6 while typing", event: key("Digit6", { altKey: true, target: field("input") }), action: { kind: "navigate", path: "/feedback" } },
    { name: "Alt+7", event: key("Digit7", { altKey: true }), action: null },
    { name: "Ctrl+Alt+1 (AltGr)", event: key("Digit1", { altKey: true, ctrlKey: true }), action: null },
    { name: "Alt+Shift+1", event: key("Digit1", { altKey: true, shiftKey: true }), action: null },
    { name: "an event handled elsewhere", event: key("KeyK", { ctrlKey: true, defaultPrevented: true }), action: null },
    { name: "Escape, palette open", event: key("Escape", { target: field("input") }), state: { paletteOpen: true }, action: { kind: "close-palette" } },
    { name: "Escape, nothing open", event: key("Escape"), action: null },
    {
      name: "Escape, panel open on a running install",
      event: key("Escape"),
      state: { installProgress: running, installPanelVisible: true },
      action: { kind: "hide-install" },
    },
    {
      name: "Escape, panel hidden on a running install",
      event: key("Escape"),
      state: { installProgress: running, installPanelVisible: false },
      action: null,
    },
    {
      name: "Escape, panel open on a finished install",
      event: key("Escape"),
      state: { installProgress: finished, installPanelVisible: true },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape, panel hidden on a finished install",
      event: key("Escape"),
      state: { installProgress: finished, installPanelVisible: false },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape, panel open on an install its reply ended without a last event",
      event: key("Escape"),
      state: { installProgress: running, installPanelVisible: true, installEndedByReply: true },
      action: { kind: "clear-install" },
    },
    {
      name: "Escape in a text field leaves the install alone",
      event: key("Escape", { target: field("input") }),
      state: { installProgress: finished, installPanelVisible: true },
      action: null,
    },
  ];

  it.each(cases)("$name", ({ event, state, action }) => {
    expect(frameKeyAction(event, { ...idle, ...state })).toEqual(action);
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
