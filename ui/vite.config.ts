import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The application's identity lives in the desktop configuration; the page reads
// it from there at build time so the window and the page never disagree.
const appConfigPath = fileURLToPath(new URL("../config/kestrova.json", import.meta.url));
const appConfig = JSON.parse(readFileSync(appConfigPath, "utf8")) as {
  productName?: unknown;
  version?: unknown;
};

if (typeof appConfig.version !== "string" || appConfig.version.trim() === "") {
  throw new Error(`${appConfigPath} has no "version" text`);
}
const productName =
  typeof appConfig.productName === "string" && appConfig.productName.trim() !== ""
    ? appConfig.productName
    : "Kestrova";

// The desktop window embeds Qt WebEngine 6.4, whose engine is Chromium 102.
const browserTarget = "chrome102";

/**
 * The screens that follow start-up live in their own script (see AppRoot.tsx),
 * so the first paint and the first `bootstrap` call wait only for the small
 * entry script. The built document asks for that second script at once, beside
 * the entry, while the window's UI thread is still free to serve it; asked for
 * later, it would queue behind the `bootstrap` command, which runs on that
 * thread. (The link is relative, like every path of the build: base "./".)
 */
const DEFERRED_MODULE = "src/LoadedApp.tsx";

function preloadDeferredModule(): Plugin {
  return {
    name: "kestrova-preload-deferred-module",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const chunk = Object.values(context.bundle ?? {}).find(
          (item) => item.type === "chunk" && item.facadeModuleId?.endsWith(`/${DEFERRED_MODULE}`),
        );
        if (!chunk) {
          throw new Error(`the build has no chunk for ${DEFERRED_MODULE}`);
        }
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `./${chunk.fileName}` },
            injectTo: "head",
          },
        ];
      },
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), preloadDeferredModule()],
  define: {
    __APP_VERSION__: JSON.stringify(appConfig.version),
    __APP_NAME__: JSON.stringify(productName),
  },
  esbuild: {
    target: browserTarget,
  },
  optimizeDeps: {
    esbuildOptions: { target: browserTarget },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: browserTarget,
    cssTarget: browserTarget,
    // Every browser engine the page runs in supports module preloading.
    modulePreload: { polyfill: false },
    // Dynamic imports stay separate scripts: the entry holds what the loading
    // screen and the first `bootstrap` call need, the screens after start-up
    // come in LoadedApp-*.js, and the browser-only analytics library is never
    // fetched inside the desktop window. The asset table serves every file of
    // the output.
    chunkSizeWarningLimit: 1500,
  },
  server: {
    port: 5173,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    restoreMocks: true,
  },
});
