// What the rest of the page uses of the dashboard.
export { DashboardPage } from "./DashboardPage";
