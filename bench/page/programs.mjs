// The two programs the page benchmarks run side by side, each in a lived-in
// home of its own (bench/common/home.mjs): the shipped program with the
// shipped catalog, and the benchmark program with a generated catalog of
// 1,000 entries compiled in (kestrova-large-catalog, never shipped).
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launchApp, programPath, removeHome, repoRoot } from '../../tests/e2e/harness.mjs';
import { catalogIn, makeLivedInHome } from '../common/home.mjs';
import { shippedCatalog } from '../../tests/e2e/appstate.mjs';

const build = process.env.KESTROVA_BUILD_DIR || path.join(repoRoot, 'build');

export const programs = [
  { name: 'shipped', file: programPath, catalog: () => shippedCatalog() },
  {
    name: 'large',
    file: process.env.KESTROVA_LARGE_CATALOG_BIN || path.join(path.dirname(programPath), 'kestrova-large-catalog'),
    catalog: () => catalogIn(path.join(build, 'bench', 'large-catalog')),
  },
];

// Starts both and waits for each page's application frame. Returns
// { runs: [{ name, entries, app, page }], stop() }.
export async function startPrograms() {
  const runs = [];
  const stop = async () => {
    for (const run of runs) {
      await run.app.stop();
      removeHome(run.home);
    }
  };
  try {
    for (const program of programs) {
      if (!existsSync(program.file)) throw new Error(`no program at ${program.file}; build first (scripts/build.sh)`);
      const entries = program.catalog();
      const fixture = makeLivedInHome({ prefix: `kestrova-bench-${program.name}-`, entries });
      const app = await launchApp({ home: fixture.home, env: fixture.env, program: program.file });
      runs.push({ name: program.name, entries: entries.length, home: fixture.home, app, page: app.page });
      await app.page.waitForSelector('[data-testid="app-frame"]', { visible: true, timeout: 60000 });
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return { runs, stop };
}
