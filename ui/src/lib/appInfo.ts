/** Product name shown in the page ("Kestrova"). */
export const APP_NAME: string = __APP_NAME__;

/** The application version this page was built for (same number as the desktop program). */
export const APP_VERSION: string = __APP_VERSION__;
