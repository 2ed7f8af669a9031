// What the rest of the page uses of add-on updates: the screen.
export { UpdatesPage } from "./UpdatesPage";
