// What the rest of the page uses of the Installed screen.
export { InstalledPage } from "./InstalledPage";
