// The screens that the page does not show first, in a script of their own
// (deferredScreens.tsx): the dashboard and the first-run setup, one of which
// comes first, stay in the entry script.
export { CatalogPage } from "./features/catalog";
export { DiagnosticsPage } from "./features/diagnostics";
export { InstalledPage } from "./features/installed";
export { SettingsPage } from "./features/settings";
export { SupportPage } from "./features/support";
export { UpdatesPage } from "./features/updates";
export { PluginDetailPage } from "./features/detail";
