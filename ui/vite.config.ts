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

const screensModule = fileURLToPath(new URL("./src/screens.ts", import.meta.url));

interface ModuleGraph {
  getModuleIds(): IterableIterator<string>;
  getModuleInfo(id: string): {
    isEntry: boolean;
    importedIds: readonly string[];
    dynamicallyImportedIds: readonly string[];
  } | null;
}

/**
 * The modules that the page's entry reaches, by static or dynamic imports,
 * without passing through `root`: everything else under `root` is code that
 * only `root` needs.
 */
function reachedAround(root: string, graph: ModuleGraph): Set<string> {
  const reached = new Set<string>();
  const next = [...graph.getModuleIds()].filter((id) => graph.getModuleInfo(id)?.isEntry);
  while (next.length > 0) {
    const id = next.pop()!;
    if (id === root || reached.has(id)) {
      continue;
    }
    reached.add(id);
    const info = graph.getModuleInfo(id);
    next.push(...(info?.importedIds ?? []), ...(info?.dynamicallyImportedIds ?? []));
  }
  return reached;
}

let entryReaches: Set<string> | null = null;

export default defineConfig({
  base: "./",
  plugins: [
    react(),
    // The module graph is read afresh for each build.
    { name: "kestrova-entry-reaches", buildStart: () => void (entryReaches = null) },
  ],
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
    // Two scripts for the desktop window. The entry script holds everything
    // up to the first screen drawn from the bootstrap reply: the update rule
    // and the module after start-up, though the code asks for them with
    // dynamic imports, come in it, since fetched as scripts of their own they
    // would wait on the window's busy UI thread and keep that first screen
    // from appearing until they were in. The screens that are not shown first
    // (src/screens.ts) and the code only they use are the second script,
    // fetched once the first screen has been painted, so that compiling and
    // running them is not part of the start. The browser-only analytics
    // library stays a script of its own, never fetched inside the desktop
    // window. The asset table serves every file of the output.
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      output: {
        manualChunks(id, graph) {
          if (id.includes("/node_modules/posthog-js/")) {
            return undefined;
          }
          entryReaches ??= reachedAround(screensModule, graph);
          return entryReaches.has(id) ? "index" : "screens";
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
