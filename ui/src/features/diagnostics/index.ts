// What the rest of the page uses of the diagnostics screen.
export { DiagnosticsPage } from "./DiagnosticsPage";
