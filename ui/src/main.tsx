import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import "./index.css";

document.documentElement.classList.add("dark");

const rootElement = document.getElementById("root");
if (!rootElement) {
  throw new Error('The page document has no element with id "root".');
}
createRoot(rootElement).render(<AppRoot />);
