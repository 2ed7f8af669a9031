import { APP_NAME } from "../appInfo";

/** The product's own name as the page writes it. */
export const PRODUCT_NAME: string = APP_NAME;

export const PRODUCT_TAGLINE = "A third-party plugin installer and management tool for OBS Studio";

export const CATALOG_SUBTITLE = "Install and manage OBS Studio plugins from official sources";

export const PRODUCT_DISCLAIMER = `${PRODUCT_NAME} is a third-party tool and is not affiliated with or endorsed by the OBS Project.`;
