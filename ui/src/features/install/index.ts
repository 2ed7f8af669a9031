export { InstallPanel, InstallPanelView, type InstallPanelViewProps } from "./InstallPanel";
export { InstallBanner, InstallStatusBanner, type InstallStatusBannerProps } from "./InstallStatusBanner";
export { InstallErrorCard, type InstallErrorCardProps } from "./InstallErrorCard";
export { InstallStepper } from "./InstallStepper";
export * from "./installRules";
