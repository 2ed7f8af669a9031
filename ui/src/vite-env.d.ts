/// <reference types="vite/client" />

/** The application's version, read from the desktop configuration at build time. */
declare const __APP_VERSION__: string;
/** The product name, read from the desktop configuration at build time. */
declare const __APP_NAME__: string;
