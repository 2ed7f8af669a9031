import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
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

export default defineConfig({
  base: "./",
  plugins: [react()],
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
    // One script for the desktop window: the screens after start-up and the
    // update rule, though the code asks for them with dynamic imports, come in
    // the entry script. Fetched as scripts of their own after it, they would
    // wait on the window's busy UI thread and keep the first screen drawn from
    // the bootstrap reply from appearing until they were in. Only the
    // browser-only analytics library stays a script of its own, never fetched
    // inside the desktop window. The asset table serves every file of the output.
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      output: {
        manualChunks(id) {
          return id.includes("/node_modules/posthog-js/") ? undefined : "index";
        },
      },
    },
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
