export * from "./appStore";
export * from "./appUpdate";
export * from "./installProgress";
export { useAppStartup, UPDATE_CHECK_INTERVAL_MS, type StartupState } from "./startup";
