/** One row of the keyboard shortcuts table shown on the Settings page. */
export interface KeyboardShortcut {
  title: string;
  description: string;
  /** Key names as printed on the key caps. */
  keys: string[];
}

export const keyboardShortcuts: readonly KeyboardShortcut[] = [
  {
    title: "Open command palette",
    description: "Search plugins, navigation, and commands from anywhere in the app shell.",
    keys: ["Ctrl/Cmd", "K"],
  },
  {
    title: "Quick search",
    description: "Open the command palette when you are not typing into a field.",
    keys: ["/"],
  },
  { title: "Open settings", description: "Jump straight to the Settings screen.", keys: ["Ctrl/Cmd", ","] },
  { title: "Go to Dashboard", description: "Open the system dashboard.", keys: ["Alt", "1"] },
  { title: "Go to Plugins", description: "Open the main plugin catalog view.", keys: ["Alt", "2"] },
  { title: "Go to Installed", description: "Open the installed plugins view.", keys: ["Alt", "3"] },
  { title: "Go to Updates", description: "Open the updates view.", keys: ["Alt", "4"] },
  {
    title: "Go to Settings",
    description: "Open this page directly from anywhere in the app shell.",
    keys: ["Alt", "5"],
  },
  {
    title: "Open feedback and requests",
    description: "Jump to the in-app support intake screen.",
    keys: ["Alt", "6"],
  },
  {
    title: "Close command palette or finished install modal",
    description: "Dismiss the command palette or a safe install modal state.",
    keys: ["Esc"],
  },
];
