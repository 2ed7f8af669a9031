// How every screen judges a catalog entry: installability on the user's
// platform, install state, kind and method labels, installed locations, version
// order, which tracked installs have an update, and the page's fixed product
// texts. All functions here are pure.

export { CATALOG_SUBTITLE, PRODUCT_DISCLAIMER, PRODUCT_NAME, PRODUCT_TAGLINE } from "./catalog/productTexts";
export { coerceVersion, compareVersions, isAboveMaximum, isOutsideObsRange, isVersionOlder } from "./catalog/versions";
export { formatDate } from "./catalog/dates";
export {
  normalisePlatform,
  packagesForPlatform,
  platformLabel,
  platformListLabel,
  preferredPackage,
  unavailableLabel,
} from "./catalog/platforms";
export {
  effectiveInstallType,
  installKindLabel,
  isScriptEntry,
  isThemeEntry,
  resourceInstallTypeLabel,
} from "./catalog/installKinds";
export {
  GITHUB_WEB_ORIGIN,
  hasCodeHostSource,
  hasForumResource,
  isForumResourceUrl,
  releasesPageUrl,
  sourceRepositoryUrl,
} from "./catalog/links";
export { installMethodLabel, installMethodOf, pluginState, themeFormat } from "./catalog/installState";
export type { PluginState, ThemeFormat } from "./catalog/installState";
export { installReadiness } from "./catalog/readiness";
export type { InstallReadiness, ReadinessTone } from "./catalog/readiness";
export {
  installLocations,
  pluginRootFolder,
  primaryEntryLocations,
  primaryInstallLocation,
} from "./catalog/locations";
export type { EntryFileLocation, InstallLocation } from "./catalog/locations";
export { joinPath, shortenMiddle, toFileUrl } from "./catalog/paths";
export { FACT_SEPARATOR, authorAndVersion, knownFacts } from "./catalog/facts";
export {
  catalogIndex,
  eligibleUpdates,
  isUpdateEligible,
  packageIdFor,
  trackedPairs,
  updateOptionsFor,
} from "./catalog/updates";
export type { TrackedPair, UpdateInstallOptions } from "./catalog/updates";
