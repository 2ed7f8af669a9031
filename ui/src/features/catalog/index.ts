// What the rest of the page uses of the catalog screen.
export { CatalogPage } from "./CatalogPage";
