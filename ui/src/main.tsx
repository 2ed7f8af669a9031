import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { startFirstLoad } from "./store";
import "./index.css";

document.documentElement.classList.add("dark");

const rootElement = document.getElementById("root");
if (!rootElement) {
  throw new Error('The page document has no element with id "root".');
}

// The first load starts before React renders anything: it takes the reply of
// the `bootstrap` call that the window made as the document was created (or
// makes the call), so the back end works on it while the loading screen is drawn.
void startFirstLoad();

// The first render and its effects run right here rather than in a later task:
// the start-up hook's own load then joins the call already in flight (a reply
// cannot arrive before this returns), so the page asks for bootstrap once.
const root = createRoot(rootElement);
flushSync(() => root.render(<AppRoot />));
