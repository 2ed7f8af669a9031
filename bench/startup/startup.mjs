// Start-up: from starting the program to the first painted frame of the
// first screen drawn from its first `bootstrap` reply (the Dashboard with the
// OBS version and the counts), beside a bare Qt WebEngine window showing a
// page and painting its first frame, started alternately in the same run. The
// moment the page holds that reply, beside the bare window's first script, is
// printed too.
//
// Both pages mark their painted frame the same way: a task queued from the
// first animation frame after the commit that drew it, which runs once that
// frame has been painted. Kestrova's page sets the performance mark "first
// screen painted" (ui/src/lib/startupMarks.ts), which the bridge reports
// through the start-up trace; the bare page logs "painted"
// (bench/startup/bare_webengine.cpp). No debugging connection is opened.
//
// The program runs in a lived-in home (OBS.app, a plugins folder of bundles,
// tracked installs: bench/common/home.mjs), kept across runs like a user's
// own, so that the bootstrap has its real work to do. Each figure is measured
// here, from the start of the process to the arrival of the line the program
// prints at that moment (KESTROVA_STARTUP_TRACE), so loading the program's
// libraries counts too.
//
// Fonts: the page's font stacks start with the target platform's system
// fonts (-apple-system, BlinkMacSystemFont, then "Segoe UI", Roboto; for code
// ui-monospace, SFMono-Regular, Menlo, Monaco), which macOS resolves at once.
// A machine without them (fontconfig, e.g. Linux) asks for each in vain at
// every size and weight of the first layout, a cost the target platform never
// has. So where fontconfig is found, both programs run with the same small
// fontconfig file (in a temporary folder of this benchmark, set with
// FONTCONFIG_FILE): the system's configuration, with those families taken as
// the installed sans-serif and monospace fonts, as macOS takes its system
// font. Neither program nor page is changed by it.
//
// A benchmark, not a test: it prints figures and exits 0 whatever they are.
//
//   node bench/startup/startup.mjs [--runs 7]
//
// KESTROVA_BUILD_DIR selects the build (default build/), KESTROVA_BIN the
// program (default its bin/kestrova); DISPLAY is used when
// set (bench/startup/run.sh starts an Xvfb otherwise).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { repoRoot, removeHome } from '../../tests/e2e/harness.mjs';
import { makeLivedInHome } from '../common/home.mjs';
import { formatStats, stats } from '../common/stats.mjs';

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '7' } } });
const RUNS = Math.max(1, Number.parseInt(options.runs, 10) || 7);
const bin = path.join(process.env.KESTROVA_BUILD_DIR || path.join(repoRoot, 'build'), 'bin');

// Each program's two moments, by the trace line that reports them: `done`
// ends the start.
const programs = {
  bare: {
    file: path.join(bin, 'bench_bare_webengine'),
    early: 'first script',
    done: 'first painted frame',
  },
  app: {
    file: process.env.KESTROVA_BIN || path.join(bin, 'kestrova'),
    early: 'first bootstrap reply in page',
    done: 'first screen painted',
  },
};

const SYSTEM_SANS = ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto'];
const SYSTEM_MONO = ['ui-monospace', 'SFMono-Regular', 'Menlo', 'Monaco'];

// The installed family fontconfig gives for a generic name, or null without
// fontconfig.
function installedFamily(generic) {
  const found = spawnSync('fc-match', ['-f', '%{family[0]}', generic], { encoding: 'utf8', timeout: 10000 });
  return found.status === 0 && found.stdout.trim() ? found.stdout.trim() : null;
}

// The fontconfig file both programs run with (see the top of this file), in
// `folder`: {} (nothing set) where fontconfig or its system file is missing.
function fontEnvironment(folder) {
  const system = process.env.FONTCONFIG_FILE || '/etc/fonts/fonts.conf';
  const sans = installedFamily('sans-serif');
  const mono = installedFamily('monospace');
  if (!existsSync(system) || !sans || !mono) return {};
  const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const alias = (family, installed) =>
    `  <alias binding="same"><family>${xml(family)}</family><prefer><family>${xml(installed)}</family></prefer></alias>\n`;
  const file = path.join(folder, 'fonts.conf');
  writeFileSync(
    file,
    '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n' +
      SYSTEM_SANS.map((family) => alias(family, sans)).join('') +
      SYSTEM_MONO.map((family) => alias(family, mono)).join('') +
      `  <include ignore_missing="no">${xml(system)}</include>\n</fontconfig>\n`,
  );
  return { FONTCONFIG_FILE: file };
}

// One start: milliseconds from spawn to the arrival of the line of each of
// the program's two moments, and the trace lines it printed on the way (with
// its own clock).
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
    const arrived = { early: null, done: null };
    const timer = setTimeout(() => proc.kill('SIGKILL'), 60000);
    const onData = (chunk) => {
      const now = performance.now() - started;
      text += chunk;
      for (const moment of ['early', 'done']) {
        if (arrived[moment] === null && text.includes(`startup-trace: ${program[moment]} after`)) {
          arrived[moment] = now;
        }
      }
      if (arrived.done !== null && proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('error', reject);
    proc.on('exit', () => {
      clearTimeout(timer);
      if (arrived.done === null || arrived.early === null) {
        reject(new Error(`${path.basename(program.file)} ended before its start-up marks:\n${text.slice(-2000)}`));
        return;
      }
      const marks = [...text.matchAll(/startup-trace: (.+?) after ([0-9.]+) ms/g)].map((m) => [m[1], Number(m[2])]);
      resolve({ early: arrived.early, done: arrived.done, marks });
    });
  });
}

async function main() {
  const fixture = makeLivedInHome({ prefix: 'kestrova-bench-startup-' });
  const bareHome = makeLivedInHome({ prefix: 'kestrova-bench-bare-' });
  const figures = { bare: { early: [], done: [] }, app: { early: [], done: [] } };
  const marks = new Map();
  const fontFolder = mkdtempSync(path.join(os.tmpdir(), 'kestrova-bench-fonts-'));
  const fonts = fontEnvironment(fontFolder);
  const appEnv = { ...fixture.env, ...fonts };
  try {
    // One start of each first: disk cache, and the program's web profile.
    await startOnce(programs.bare, bareHome.home, fonts);
    await startOnce(programs.app, fixture.home, appEnv);
    for (let i = 0; i < RUNS; i += 1) {
      const bare = await startOnce(programs.bare, bareHome.home, fonts);
      const run = await startOnce(programs.app, fixture.home, appEnv);
      for (const [name, one] of [['bare', bare], ['app', run]]) {
        figures[name].early.push(one.early);
        figures[name].done.push(one.done);
      }
      for (const [name, ms] of run.marks) marks.set(name, [...(marks.get(name) ?? []), ms]);
    }
  } finally {
    removeHome(fixture.home);
    removeHome(bareHome.home);
    rmSync(fontFolder, { recursive: true, force: true });
  }
  const bare = { early: stats(figures.bare.early), done: stats(figures.bare.done) };
  const app = { early: stats(figures.app.early), done: stats(figures.app.done) };
  const runs = (values) => values.map((ms) => ms.toFixed(0)).join(' ');
  console.log(`home: OBS.app, ${fixture.bundles} plugin bundles, ${fixture.tracked} tracked installs; ${RUNS} starts each, alternating`);
  console.log(fonts.FONTCONFIG_FILE ? 'fonts: the system fonts of the target platform taken as the installed sans-serif and monospace fonts (both programs)' : 'fonts: as the system has them');
  console.log(`bare WebEngine window, first painted frame:    ${formatStats(bare.done)}`);
  console.log(`Kestrova, first painted screen with data:      ${formatStats(app.done)}`);
  console.log(`bare WebEngine window, first script:           ${formatStats(bare.early)}`);
  console.log(`Kestrova, first bootstrap reply in the page:   ${formatStats(app.early)}`);
  console.log(`  runs, painted: bare ${runs(figures.bare.done)}; Kestrova ${runs(figures.app.done)}`);
  console.log(`  runs, first script / reply: bare ${runs(figures.bare.early)}; Kestrova ${runs(figures.app.early)}`);
  for (const [name, values] of marks) {
    console.log(`  Kestrova's own clock, ${name}: median ${stats(values).median.toFixed(1)} ms`);
  }
  console.log(`start-up ratio (first painted screen with data): ${(app.done.median / bare.done.median).toFixed(2)}x the bare window's first painted frame`);
  console.log(`reply ratio (first bootstrap reply in the page): ${(app.early.median / bare.early.median).toFixed(2)}x the bare window's first script`);
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
});
