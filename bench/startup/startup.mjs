// Start-up: from starting the program to the page holding the parsed reply of
// its first `bootstrap`, beside a bare Qt WebEngine window showing a page and
// running its first script, started alternately in the same run.
//
// The program runs in a lived-in home (OBS.app, a plugins folder of bundles,
// tracked installs: bench/common/home.mjs), kept across runs like a user's
// own, so that the bootstrap has its real work to do. Each figure is measured
// here, from the start of the process to the arrival of the line the program
// prints at that moment (KESTROVA_STARTUP_TRACE), so loading the program's
// libraries counts too.
//
// A benchmark, not a test: it prints figures and exits 0 whatever they are.
//
//   node bench/startup/startup.mjs [--runs 7]
//
// KESTROVA_BUILD_DIR selects the build (default build/), KESTROVA_BIN the
// program (default its bin/kestrova); DISPLAY is used when
// set (bench/startup/run.sh starts an Xvfb otherwise).
import { spawn } from 'node:child_process';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { repoRoot, removeHome } from '../../tests/e2e/harness.mjs';
import { makeLivedInHome } from '../common/home.mjs';
import { formatStats, stats } from '../common/stats.mjs';

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '7' } } });
const RUNS = Math.max(1, Number.parseInt(options.runs, 10) || 7);
const bin = path.join(process.env.KESTROVA_BUILD_DIR || path.join(repoRoot, 'build'), 'bin');

const programs = {
  bare: { file: path.join(bin, 'bench_bare_webengine'), done: /startup-trace: first script after/ },
  app: { file: process.env.KESTROVA_BIN || path.join(bin, 'kestrova'), done: /startup-trace: first bootstrap reply in page after/ },
};

// One start: milliseconds from spawn to the line matching `done`, and the
// trace lines the program printed on the way (with its own clock).
function startOnce(program, home, env) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const proc = spawn(program.file, [], {
      env: {
        ...process.env,
        HOME: home,
        XDG_RUNTIME_DIR: home,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        KESTROVA_STARTUP_TRACE: '1',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let text = '';
    let result = null;
    const timer = setTimeout(() => proc.kill('SIGKILL'), 60000);
    const onData = (chunk) => {
      text += chunk;
      if (result === null && program.done.test(text)) {
        result = performance.now() - started;
        proc.kill('SIGTERM');
      }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('error', reject);
    proc.on('exit', () => {
      clearTimeout(timer);
      if (result === null) {
        reject(new Error(`${path.basename(program.file)} ended before its start-up mark:\n${text.slice(-2000)}`));
        return;
      }
      const marks = [...text.matchAll(/startup-trace: (.+?) after ([0-9.]+) ms/g)].map((m) => [m[1], Number(m[2])]);
      resolve({ ms: result, marks });
    });
  });
}

async function main() {
  const fixture = makeLivedInHome({ prefix: 'kestrova-bench-startup-' });
  const bareHome = makeLivedInHome({ prefix: 'kestrova-bench-bare-' });
  const figures = { bare: [], app: [] };
  const marks = new Map();
  try {
    // One start of each first: disk cache, and the program's web profile.
    await startOnce(programs.bare, bareHome.home, {});
    await startOnce(programs.app, fixture.home, fixture.env);
    for (let i = 0; i < RUNS; i += 1) {
      figures.bare.push((await startOnce(programs.bare, bareHome.home, {})).ms);
      const run = await startOnce(programs.app, fixture.home, fixture.env);
      figures.app.push(run.ms);
      for (const [name, ms] of run.marks) marks.set(name, [...(marks.get(name) ?? []), ms]);
    }
  } finally {
    removeHome(fixture.home);
    removeHome(bareHome.home);
  }
  const bare = stats(figures.bare);
  const app = stats(figures.app);
  console.log(`home: OBS.app, ${fixture.bundles} plugin bundles, ${fixture.tracked} tracked installs; ${RUNS} starts each, alternating`);
  console.log(`bare WebEngine window, first script:          ${formatStats(bare)}`);
  console.log(`Kestrova, first bootstrap reply in the page:   ${formatStats(app)}`);
  console.log(`  runs: bare ${figures.bare.map((ms) => ms.toFixed(0)).join(' ')}; Kestrova ${figures.app.map((ms) => ms.toFixed(0)).join(' ')}`);
  for (const [name, values] of marks) {
    console.log(`  Kestrova's own clock, ${name}: median ${stats(values).median.toFixed(1)} ms`);
  }
  const ratio = app.median / bare.median;
  console.log(`start-up ratio: ${ratio.toFixed(2)}x the bare window`);
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
});
