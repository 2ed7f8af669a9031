// What the rest of the page uses of the first-run setup.
export { SetupScreen } from "./SetupScreen";
