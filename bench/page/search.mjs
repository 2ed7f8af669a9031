// Catalog search responsiveness in the real web view.
//
// Starts the program under a temporary HOME (with a fake OBS.app and setup
// already done), connects through the remote-debugging port and measures, for
// single keystrokes in the catalog search, the time from the keydown to the
// first frame after the list stopped changing. Two keystrokes per sample:
// a letter typed into the empty field (the list narrows) and the Backspace
// that empties it again (the whole list comes back).
//
// It runs on the shipped catalog (the reference) and on a catalog of
// --entries entries (default 1000), each in every view of --views (default
// "list,grid"): the page's `bootstrap` reply is widened in the page itself
// before the page's script starts, because the catalog is compiled into the
// program.
//
// A benchmark, not a test: it prints figures and exits 0 whatever they are.
//
//   node bench/page/search.mjs [--samples 20] [--entries 1000] [--views list,grid] [--json]
//
// KESTROVA_BIN selects the program (default build/bin/kestrova); DISPLAY is
// used when set, else an Xvfb is started.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { launchApp, makeHome, programPath, removeHome } from '../../tests/e2e/harness.mjs';
import { stateFile } from '../../tests/e2e/appstate.mjs';
import { makeObsBundle } from '../../tests/e2e/obs.mjs';

const TARGET_MS = 50;
// Letters typed into the empty search, in turn: common and rare ones, so the
// list narrows by a little and by a lot.
const KEYS = ['s', 'o', 'x', 'm', 'q', 'a', 'v', 'z', 'c', 'j'];
// The list counts as settled once nothing in it changed for this long.
const QUIET_MS = 400;

const { values: options } = parseArgs({
  options: {
    samples: { type: 'string', default: '20' },
    entries: { type: 'string', default: '1000' },
    views: { type: 'string', default: 'list,grid' },
    json: { type: 'boolean', default: false },
  },
});
const SAMPLES = Math.max(1, Number.parseInt(options.samples, 10) || 20);
const ENTRIES = Math.max(1, Number.parseInt(options.entries, 10) || 1000);
const VIEWS = [...new Set(options.views.split(',').map((view) => view.trim()))].filter((view) => view === 'list' || view === 'grid');
if (VIEWS.length === 0) VIEWS.push('list');

function preparedHome() {
  const home = makeHome('kestrova-bench-page-');
  const apps = path.join(home, 'Applications');
  const obsPath = makeObsBundle(apps, '30.2.3');
  mkdirSync(path.dirname(stateFile(home)), { recursive: true });
  writeFileSync(
    stateFile(home),
    JSON.stringify({
      settings: { obsPath, setupCompleted: true, launchOnStartup: false },
      installedPlugins: {},
      installHistory: [],
    }),
  );
  return { home, env: { KESTROVA_APPLICATIONS_ROOT: apps } };
}

// Runs in the page before its own scripts. The shell defines a frozen
// `window.kestrova`; this catches that definition and hands the page a bridge
// whose `bootstrap` reply carries `count` catalog entries (copies of the
// shipped ones under unique ids and names).
function widenCatalog(count) {
  const define = Object.defineProperty;
  const restore = () => {
    if (Object.defineProperty !== define) Object.defineProperty = define;
  };
  const widen = (payload) => {
    const base = payload && Array.isArray(payload.plugins) ? payload.plugins : [];
    if (base.length === 0) return payload;
    const plugins = [];
    for (let i = 0; plugins.length < count; i += 1) {
      const entry = base[i % base.length];
      const round = Math.floor(i / base.length);
      plugins.push(
        round === 0
          ? entry
          : { ...entry, id: `${entry.id}-${round}`, moduleName: `${entry.moduleName}-${round}`, name: `${entry.name} ${round + 1}` },
      );
    }
    return { ...payload, plugins };
  };
  Object.defineProperty = function defineProperty(target, key, descriptor) {
    if (target === window && key === 'kestrova' && descriptor && descriptor.value) {
      restore();
      const bridge = descriptor.value;
      const invoke = (command, args) => {
        const reply = bridge.invoke(command, args);
        return command === 'bootstrap' ? reply.then(widen) : reply;
      };
      descriptor = { ...descriptor, value: Object.freeze({ invoke, listen: bridge.listen }) };
      window.__kestrovaBenchWidened = count;
    }
    return define.call(Object, target, key, descriptor);
  };
  // Whatever happens, the page's own code never runs with the wrapper.
  document.addEventListener('DOMContentLoaded', restore, { once: true });
}

// Installs the in-page probe: the keydown time of the search field and, for
// every change under the catalog page, the time of the frame that follows it.
function installProbe(quietMs) {
  const page = document.querySelector('[data-testid="catalog-page"]');
  const search = document.querySelector('[data-testid="catalog-search"]');
  const probe = { keyAt: null, lastChange: 0, lastFrame: 0 };
  const afterFrame = () => {
    // The rAF callback runs before the frame's paint; a message posted from
    // it is handled once that frame has been produced.
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        probe.lastFrame = performance.now();
      };
      channel.port2.postMessage(0);
    });
  };
  new MutationObserver(() => {
    probe.lastChange = performance.now();
    afterFrame();
  }).observe(page, { subtree: true, childList: true, attributes: true, characterData: true });
  search.addEventListener(
    'keydown',
    (event) => {
      const now = performance.now();
      // The event's own time is when the key reached the page; fall back to
      // now when it is not on the same clock.
      probe.keyAt = event.timeStamp > 0 && event.timeStamp <= now && now - event.timeStamp < 1000 ? event.timeStamp : now;
    },
    true,
  );
  window.__kestrovaSearchProbe = {
    arm() {
      probe.keyAt = null;
      probe.lastChange = 0;
      probe.lastFrame = 0;
    },
    settled() {
      const now = performance.now();
      return (
        probe.keyAt !== null &&
        probe.lastChange > probe.keyAt &&
        probe.lastFrame > probe.lastChange &&
        now - probe.lastChange >= quietMs
      );
    },
    read() {
      const results = document.querySelector('[data-testid="catalog-results"]');
      const rendered = document.querySelectorAll('[data-testid="catalog-item"]').length;
      // The number of matches, whether or not every card is in the document.
      const count = Number.parseInt(results?.getAttribute('data-result-count') ?? '', 10);
      return {
        ms: probe.lastFrame - probe.keyAt,
        commitMs: probe.lastChange - probe.keyAt,
        shown: Number.isFinite(count) ? count : rendered,
        rendered,
      };
    },
  };
}

async function keystroke(page, key) {
  await page.evaluate(() => window.__kestrovaSearchProbe.arm());
  await page.keyboard.press(key);
  await page.waitForFunction(() => window.__kestrovaSearchProbe.settled(), { polling: 50, timeout: 15000 });
  return page.evaluate(() => window.__kestrovaSearchProbe.read());
}

async function openCatalog(page) {
  await page.waitForSelector('[data-testid="app-frame"]', { visible: true, timeout: 30000 });
  await page.evaluate(() => {
    location.hash = '#/plugins';
  });
  await page.waitForSelector('[data-testid="catalog-search"]', { visible: true, timeout: 30000 });
  const total = await page.$eval('[data-testid="catalog-total"]', (el) => Number.parseInt(el.textContent, 10));
  await page.evaluate(installProbe, QUIET_MS);
  return total;
}

// Switches the catalog to a view through its own switch and waits for it.
async function showView(page, view) {
  const label = view === 'grid' ? 'Grid' : 'List';
  await page.evaluate((text) => {
    const buttons = document.querySelectorAll('[role="group"][aria-label="View mode"] button');
    const button = [...buttons].find((item) => item.textContent.trim() === text);
    if (!button) throw new Error(`no "${text}" view button`);
    button.click();
  }, label);
  await page.waitForSelector(`[data-testid="catalog-results"][data-view-mode="${view}"]`, { timeout: 10000 });
  // Let the switch itself settle before the first keystroke.
  await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
  await page.focus('[data-testid="catalog-search"]');
}

async function measure(page) {
  const run = { narrow: [], narrowCommit: [], widen: [], widenCommit: [], shown: [], rendered: [] };
  for (let i = 0; i < SAMPLES; i += 1) {
    const typed = await keystroke(page, KEYS[i % KEYS.length]);
    run.narrow.push(typed.ms);
    run.narrowCommit.push(typed.commitMs);
    run.shown.push(typed.shown);
    const cleared = await keystroke(page, 'Backspace');
    run.widen.push(cleared.ms);
    run.widenCommit.push(cleared.commitMs);
    run.rendered.push(cleared.rendered);
  }
  return run;
}

async function measureViews(page, catalog, label, entries) {
  const runs = [];
  for (const view of VIEWS) {
    await showView(page, view);
    runs.push({ catalog, label: `${label}, ${view} view`, entries, view, ...(await measure(page)) });
  }
  return runs;
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mid = sorted.length / 2;
  const median = sorted.length % 2 ? sorted[Math.floor(mid)] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, min: sorted[0], p90: at(0.9), max: sorted[sorted.length - 1] };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const fixture = preparedHome();
  const app = await launchApp({ home: fixture.home, env: fixture.env });
  const runs = [];
  try {
    const { page } = app;
    const shippedTotal = await openCatalog(page);
    runs.push(...(await measureViews(page, 'shipped', 'shipped catalog', shippedTotal)));

    await page.evaluateOnNewDocument(widenCatalog, ENTRIES);
    await page.goto('kestrova://app/index.html#/plugins');
    const widened = await page.evaluate(() => window.__kestrovaBenchWidened ?? null);
    const total = await openCatalog(page);
    if (widened !== ENTRIES || total !== ENTRIES) {
      console.error(`could not widen the catalog to ${ENTRIES} entries (the page shows ${total}); skipping that run`);
    } else {
      runs.push(...(await measureViews(page, 'large', `${ENTRIES}-entry catalog`, total)));
    }
  } finally {
    await app.stop();
    removeHome(fixture.home);
  }

  const report = runs.map((run) => ({
    catalog: run.catalog,
    label: run.label,
    entries: run.entries,
    view: run.view,
    samples: run.narrow.length,
    shownAfterTyping: { min: Math.min(...run.shown), max: Math.max(...run.shown) },
    // Cards drawn with the whole list back (every match unless the list is windowed).
    renderedWithWholeList: Math.max(...run.rendered),
    narrow: stats(run.narrow),
    widen: stats(run.widen),
    // Keydown to the last DOM change (the page's own work, before style,
    // layout and paint of the new list).
    narrowCommit: stats(run.narrowCommit),
    widenCommit: stats(run.widenCommit),
  }));
  const shipped = report.filter((run) => run.catalog === 'shipped');
  const large = report.filter((run) => run.catalog === 'large');

  if (options.json) {
    console.log(JSON.stringify({ program: programPath, targetMs: TARGET_MS, runs: report }, null, 2));
    return;
  }
  console.log(`catalog search: keystroke to filtered list painted (median of ${SAMPLES}, real web view)`);
  console.log(`program: ${programPath}`);
  for (const run of report) {
    console.log(
      `\n${run.label} (${run.entries} entries; ${run.shownAfterTyping.min}–${run.shownAfterTyping.max} shown after a letter; ` +
        `${run.renderedWithWholeList} cards drawn with the whole list)`,
    );
    for (const [name, s, commit] of [
      ['letter typed (list narrows)', run.narrow, run.narrowCommit],
      ['Backspace (whole list back)', run.widen, run.widenCommit],
    ]) {
      console.log(
        `  ${name.padEnd(30)} median ${fmt(s.median).padStart(9)}   min ${fmt(s.min)}   p90 ${fmt(s.p90)}   max ${fmt(s.max)}` +
          `   (last DOM change: median ${fmt(commit.median)})`,
      );
    }
  }
  if (large.length > 0) {
    console.log('');
    for (const run of large) {
      const reference = shipped.find((item) => item.view === run.view);
      if (reference) {
        console.log(
          `${run.view} view, ${run.entries} entries vs shipped: ×${(run.narrow.median / reference.narrow.median).toFixed(2)} typing, ` +
            `×${(run.widen.median / reference.widen.median).toFixed(2)} clearing`,
        );
      }
    }
    const worst = Math.max(...large.flatMap((run) => [run.narrow.median, run.widen.median]));
    console.log(`target: under ${TARGET_MS} ms with ${ENTRIES} entries — worst median ${fmt(worst)} (${worst < TARGET_MS ? 'met' : 'not met'})`);
  }
}

main().catch((error) => {
  // A benchmark that cannot run says why; it still never fails a build on a figure.
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
});
