import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Each folder under features/ keeps its screen, parts and rules to itself: from
// outside the folder, only its index may be imported.
const sourceRoot = resolve(__dirname, "..");
const featuresRoot = __dirname;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      return sourceFiles(path);
    }
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The feature folder a path lies in, or null outside features/. */
function featureOf(path: string): string | null {
  const inside = relative(featuresRoot, path);
  return inside === "" || inside.startsWith("..") ? null : inside.split(sep)[0];
}

function isFeatureIndex(target: string, feature: string): boolean {
  const folder = join(featuresRoot, feature);
  return ["", "index", "index.ts", "index.tsx"].includes(relative(folder, target));
}

/** "file: import" for every import that reaches into another feature's folder. */
function importsIntoOtherFeatures(files: ReadonlyArray<{ path: string; text: string }>): string[] {
  const found: string[] = [];
  for (const { path, text } of files) {
    const own = featureOf(path);
    const { importedFiles } = ts.preProcessFile(text, true, true);
    for (const { fileName: specifier } of importedFiles) {
      if (!specifier.startsWith(".")) {
        continue;
      }
      const target = resolve(dirname(path), specifier);
      const feature = featureOf(target);
      if (feature === null || feature === own || isFeatureIndex(target, feature)) {
        continue;
      }
      found.push(`${relative(sourceRoot, path)}: ${specifier}`);
    }
  }
  return found;
}

/** The folders whose code every feature may use; they use no feature themselves. */
const SHARED_FOLDERS = ["components", "lib", "store"];

/**
 * "file: import" for every import by which a feature's code reaches another
 * feature, or shared code reaches any feature, index or not. Tests may reach
 * further: they put the pieces together as the page does.
 */
function importsOfFeaturesOutsideComposition(files: ReadonlyArray<{ path: string; text: string }>): string[] {
  const found: string[] = [];
  for (const { path, text } of files) {
    if (/\.test\.tsx?$/.test(path)) {
      continue;
    }
    const own = featureOf(path);
    const shared = SHARED_FOLDERS.includes(relative(sourceRoot, path).split(sep)[0]);
    if (own === null && !shared) {
      continue;
    }
    const { importedFiles } = ts.preProcessFile(text, true, true);
    for (const { fileName: specifier } of importedFiles) {
      if (!specifier.startsWith(".")) {
        continue;
      }
      const feature = featureOf(resolve(dirname(path), specifier));
      if (feature !== null && feature !== own) {
        found.push(`${relative(sourceRoot, path)}: ${specifier}`);
      }
    }
  }
  return found;
}

describe("imports between features", () => {
  it("reach another feature only through its index", () => {
    const files = sourceFiles(sourceRoot).map((path) => ({ path, text: readFileSync(path, "utf8") }));
    expect(importsIntoOtherFeatures(files)).toEqual([]);
  });

  it.each([
    ["features/dashboard/DashboardPage.tsx", 'import { startInstall } from "../updates/installQueue";', true],
    ["features/dashboard/DashboardPage.tsx", 'export { x } from "../updates/updateSelection";', true],
    ["features/dashboard/DashboardPage.tsx", 'const m = import("../updates/UpdatesPage");', true],
    ["frame/AppFrame.tsx", 'import { InstallPanel } from "../features/install/InstallPanel";', true],
    ["features/dashboard/DashboardPage.tsx", 'import { startInstall } from "../updates";', false],
    ["features/dashboard/DashboardPage.tsx", 'import { startInstall } from "../updates/index";', false],
    ["features/dashboard/DashboardPage.tsx", 'import { dashboardSummary } from "./dashboardRules";', false],
    ["frame/AppFrame.tsx", 'import { InstallPanel } from "../features/install";', false],
    ["features/dashboard/DashboardPage.tsx", 'import { Button } from "../../components/Button";', false],
  ])("%s with %s is refused: %s", (file, line, refused) => {
    const found = importsIntoOtherFeatures([{ path: join(sourceRoot, file), text: line }]);
    expect(found).toHaveLength(refused ? 1 : 0);
  });
});

describe("where features meet", () => {
  it("features use one another only where the page composes them (the frame, the loaded app)", () => {
    const files = sourceFiles(sourceRoot).map((path) => ({ path, text: readFileSync(path, "utf8") }));
    expect(importsOfFeaturesOutsideComposition(files)).toEqual([]);
  });

  it.each([
    ["features/dashboard/DashboardPage.tsx", 'import { startInstall } from "../updates";', true],
    ["features/dashboard/dashboardRules.ts", 'import { trackedPairs } from "../updates/index";', true],
    ["components/installQueue.ts", 'import { installPlugin } from "../features/install";', true],
    ["lib/catalogRules.ts", 'export { x } from "../features/updates";', true],
    ["store/appStore.ts", 'const m = import("../features/app-update");', true],
    ["features/dashboard/DashboardPage.tsx", 'import { startInstall } from "../../components/installQueue";', false],
    ["features/dashboard/DashboardPage.tsx", 'import { dashboardSummary } from "./dashboardRules";', false],
    ["features/dashboard/DashboardPage.test.tsx", 'import { UpdatesPage } from "../updates";', false],
    ["frame/AppFrame.tsx", 'import { InstallPanel } from "../features/install";', false],
    ["LoadedApp.tsx", 'import { UpdatesPage } from "./features/updates";', false],
  ])("%s with %s is refused: %s", (file, line, refused) => {
    const found = importsOfFeaturesOutsideComposition([{ path: join(sourceRoot, file), text: line }]);
    expect(found).toHaveLength(refused ? 1 : 0);
  });
});
