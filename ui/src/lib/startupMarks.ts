// Marks of the page's own start-up, set as the browser's performance marks.
// The desktop window reports them in its start-up trace (the start-up
// benchmark ends at the first painted screen); elsewhere they only sit in the
// page's performance timeline.

export const FIRST_SCREEN_PAINTED_MARK = "first screen painted";

let firstScreenMarked = false;

/**
 * Runs `callback` once the next frame has been painted: a frame is painted
 * right after its animation callbacks, so a task queued from one runs after
 * the paint. Without animation frames (outside a browser) it runs a task later.
 */
export function afterNextPaint(callback: () => void): void {
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(callback, 0);
    return;
  }
  requestAnimationFrame(() => {
    setTimeout(callback, 0);
  });
}

/**
 * Called in the commit that drew the first screen from the bootstrap reply:
 * sets the mark once that frame has been painted, the first time only.
 */
export function markFirstScreenPainted(): void {
  if (firstScreenMarked || typeof requestAnimationFrame !== "function") {
    return;
  }
  firstScreenMarked = true;
  afterNextPaint(() => {
    if (typeof performance !== "undefined" && typeof performance.mark === "function") {
      performance.mark(FIRST_SCREEN_PAINTED_MARK);
    }
  });
}
