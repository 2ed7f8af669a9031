import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot, preloadLoadedApp } from "./AppRoot";
import { startupBootstrapSettled, startupUpdateCheckSettled } from "./lib/desktopApi";
import { startFirstCheckEarly, startFirstLoad } from "./store";
import "./index.css";

document.documentElement.classList.add("dark");

const rootElement = document.getElementById("root");
if (!rootElement) {
  throw new Error('The page document has no element with id "root".');
}

// Mostly the reply of the `bootstrap` call that the window made as the
// document was created is back before this script has loaded.
const replyIsBack = startupBootstrapSettled();

// The first load starts before React renders anything: it takes that reply
// (or makes the call), so the back end works on it while the loading screen
// is drawn.
const firstLoad = startFirstLoad();

// The first render and its effects run in this task, so the loading screen is
// up as soon as this script has run; the start-up hook's own load joins the
// call in flight, or is not needed, so the page asks for bootstrap once.
function renderPage(root: HTMLElement) {
  flushSync(() => createRoot(root).render(<AppRoot />));
}

// When the reply is back, the store takes it first (a few microtasks later,
// still in this task) and the first render draws with it, instead of drawing
// the loading screen once without it and again with it. The first update
// check, which the first screen waits for, then goes out before that render;
// when the window's script had asked for it already and its answer is back
// too, the check and the screens' module settle in microtasks, so the first
// render draws the first screen itself and the loading screen is never drawn.
if (replyIsBack) {
  void firstLoad.then(async () => {
    const checkIsBack = startupUpdateCheckSettled();
    const check = startFirstCheckEarly();
    if (check && checkIsBack) {
      await Promise.allSettled([check, preloadLoadedApp()]);
    }
    renderPage(rootElement);
  });
} else {
  renderPage(rootElement);
}
