// The page's single state store: the last bootstrap reply that every screen
// renders from, the state several screens share, and every action that changes
// back-end state. Actions never reject: each resolves with how it ended (its
// reply's message, the text of its failure), which the screen that ran it shows.
//
// The store is made of slices, one per concern, each with its fields and
// actions in a module of its own; an action may read and set the whole store.

import { create } from "zustand";
import {
  createAppUpdateSlice,
  initialAppUpdateFields,
  type AppUpdateActions,
  type AppUpdateFields,
} from "./appUpdateSlice";
import {
  createBootstrapSlice,
  forgetRunningLoad,
  initialBootstrapFields,
  type BootstrapActions,
  type BootstrapFields,
} from "./bootstrapSlice";
import { createBrowseSlice, initialBrowseFields, type BrowseActions, type BrowseFields } from "./browseSlice";
import { createInstallSlice, initialInstallFields, type InstallActions, type InstallFields } from "./installSlice";
import { createLibrarySlice, initialLibraryFields, type LibraryActions, type LibraryFields } from "./librarySlice";
import { createSettingsSlice, initialSettingsFields, type SettingsActions, type SettingsFields } from "./settingsSlice";
import { createSetupSlice, initialSetupFields, type SetupActions, type SetupFields } from "./setupSlice";

export { DISMISSED_APP_UPDATE_KEY, type CheckOptions, type UpdateCheckOutcome } from "./appUpdateSlice";
export { onLoadFailure, type LoadOptions } from "./bootstrapSlice";
export { CATALOG_VIEW_MODE_KEY, DEFAULT_CATEGORY, type CatalogViewMode } from "./browseSlice";
export type { InstallOutcome } from "./installSlice";
export { FALLBACK, type ActionOutcome } from "./sliceKit";

export type AppStoreFields = BootstrapFields &
  SetupFields &
  SettingsFields &
  BrowseFields &
  AppUpdateFields &
  InstallFields &
  LibraryFields;

export type AppStoreActions = BootstrapActions &
  SetupActions &
  SettingsActions &
  BrowseActions &
  AppUpdateActions &
  InstallActions &
  LibraryActions;

export type AppStore = AppStoreFields & AppStoreActions;

/** The fields as the page starts, with the stored view mode and dismissed version read now. */
export function initialAppFields(): AppStoreFields {
  return {
    ...initialBootstrapFields(),
    ...initialSetupFields(),
    ...initialSettingsFields(),
    ...initialBrowseFields(),
    ...initialAppUpdateFields(),
    ...initialInstallFields(),
    ...initialLibraryFields(),
  };
}

export const appStore = create<AppStore>()((...store) => ({
  ...createBootstrapSlice(...store),
  ...createSetupSlice(...store),
  ...createSettingsSlice(...store),
  ...createBrowseSlice(...store),
  ...createAppUpdateSlice(...store),
  ...createInstallSlice(...store),
  ...createLibrarySlice(...store),
}));

/** Puts every field back to its starting value (the stored keys are read again); used by tests. */
export function resetAppStore(): void {
  forgetRunningLoad();
  appStore.setState(initialAppFields());
}
