// What the rest of the page uses of the application's own update.
export { AppUpdateDialog, type AppUpdateDialogProps } from "./AppUpdateDialog";
