// What the rest of the page uses of the plugin detail screen.
export { PluginDetailPage } from "./PluginDetailPage";
