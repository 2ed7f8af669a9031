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
