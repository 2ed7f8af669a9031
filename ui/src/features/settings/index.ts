// What the rest of the page uses of the settings screen.
export { SettingsPage } from "./SettingsPage";
