export * from "./appStore";
export * from "./appUpdate";
export * from "./installProgress";
export { readStored, removeStored, writeStored } from "./storage";
export { startFirstCheckEarly, startFirstLoad, useAppStartup, UPDATE_CHECK_INTERVAL_MS, type StartupState } from "./startup";
