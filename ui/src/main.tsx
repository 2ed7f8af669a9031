import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { appStore } from "./store/appStore";
import "./index.css";

document.documentElement.classList.add("dark");

const rootElement = document.getElementById("root");
if (!rootElement) {
  throw new Error('The page document has no element with id "root".');
}

// The first `bootstrap` call goes out before React renders anything, so the
// back end works on it while the loading screen is drawn.
void appStore.getState().loadApp();

// The first render and its effects run right here rather than in a later task:
// the start-up hook's own load then joins the call already in flight (a reply
// cannot arrive before this returns), so the page asks for bootstrap once.
const root = createRoot(rootElement);
flushSync(() => root.render(<AppRoot />));
