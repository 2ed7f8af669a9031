// Stacking order of the full-window overlays, bottom to top. Each overlay covers
// the window with a dimmed, blurred layer (`OVERLAY_BACKDROP`).
export const OVERLAY_LAYER = {
  installPanel: "z-40",
  appUpdateDialog: "z-50",
  confirmDialog: "z-[60]",
  commandPalette: "z-[70]",
} as const;

export const OVERLAY_BACKDROP = "fixed inset-0 bg-black/60 backdrop-blur-sm";
