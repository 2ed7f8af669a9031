// Catalog search responsiveness in the real web view.
//
// Runs the two programs of bench/page/programs.mjs side by side (the shipped
// catalog and a 1,000-entry one, each in a lived-in home), opens the catalog
// in both and measures, for single keystrokes in the catalog search, the time
// from the keydown to the first frame after the list stopped changing. Two
// keystrokes per sample: a letter typed into the empty field (the list
// narrows) and the Backspace that empties it again (the whole list comes back).
//
// Both pages are warmed up alike (the same keystrokes, discarded) and then
// measured in turn, sample by sample, in every view of --views (default
// "list,grid"), so neither catalog profits from going second.
//
// A benchmark, not a test: it prints figures and exits 0 whatever they are.
//
//   node bench/page/search.mjs [--samples 20] [--views list,grid] [--json]
//
// KESTROVA_BIN selects the shipped program (default build/bin/kestrova),
// KESTROVA_LARGE_CATALOG_BIN the other; DISPLAY is used when set, else an Xvfb
// is started.
import { parseArgs } from 'node:util';
import { stats } from '../common/stats.mjs';
import { startPrograms } from './programs.mjs';

// Letters typed into the empty search, in turn: common and rare ones, so the
// list narrows by a little and by a lot.
const KEYS = ['s', 'o', 'x', 'm', 'q', 'a', 'v', 'z', 'c', 'j'];
// The list counts as settled once nothing in it changed for this long.
const QUIET_MS = 400;

// Keystroke pairs typed into each page before any is measured.
const WARM_UP = 3;

const { values: options } = parseArgs({
  options: {
    samples: { type: 'string', default: '20' },
    views: { type: 'string', default: 'list,grid' },
    json: { type: 'boolean', default: false },
  },
});
const SAMPLES = Math.max(1, Number.parseInt(options.samples, 10) || 20);
const VIEWS = [...new Set(options.views.split(',').map((view) => view.trim()))].filter((view) => view === 'list' || view === 'grid');
if (VIEWS.length === 0) VIEWS.push('list');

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

// One sample: a letter, then the Backspace that empties the field again.
async function sample(page, i) {
  const typed = await keystroke(page, KEYS[i % KEYS.length]);
  const cleared = await keystroke(page, 'Backspace');
  return { typed, cleared };
}

const KINDS = [
  ['letter', 'letter typed (list narrows)', (s) => s.typed],
  ['backspace', 'Backspace (whole list back)', (s) => s.cleared],
];

async function main() {
  const { runs, stop } = await startPrograms();
  const report = [];
  try {
    for (const run of runs) run.total = await openCatalog(run.page);
    for (const view of VIEWS) {
      for (const run of runs) await showView(run.page, view);
      for (let i = 0; i < WARM_UP; i += 1) for (const run of runs) await sample(run.page, i);
      const samples = new Map(runs.map((run) => [run.name, []]));
      for (let i = 0; i < SAMPLES; i += 1) {
        for (const run of runs) samples.get(run.name).push(await sample(run.page, i));
      }
      for (const run of runs) {
        const taken = samples.get(run.name);
        for (const [kind, label, pick] of KINDS) {
          const picked = taken.map(pick);
          report.push({
            catalog: run.name,
            entries: run.total,
            view,
            kind,
            label,
            samples: picked.length,
            // Matches after a letter; cards drawn with the whole list back
            // (every match unless the list is windowed).
            shown: { min: Math.min(...picked.map((p) => p.shown)), max: Math.max(...picked.map((p) => p.shown)) },
            rendered: Math.max(...picked.map((p) => p.rendered)),
            painted: stats(picked.map((p) => p.ms)),
            // Keydown to the last DOM change (the page's own work, before
            // style, layout and paint of the new list).
            committed: stats(picked.map((p) => p.commitMs)),
          });
        }
      }
    }
  } finally {
    await stop();
  }

  if (options.json) {
    console.log(JSON.stringify({ samples: SAMPLES, warmUp: WARM_UP, runs: report }, null, 2));
    return;
  }
  const fmt = (ms) => `${ms.toFixed(1)} ms`;
  console.log(
    `catalog search: keydown to the filtered list painted, real web view; ${SAMPLES} samples each after ${WARM_UP} ` +
      'warm-up ones, the two catalogs in turn',
  );
  for (const row of report) {
    const drawn = row.kind === 'letter' ? `${row.shown.min}–${row.shown.max} shown` : `${row.rendered} cards drawn`;
    console.log(
      `keystroke, ${row.view} view, ${row.entries} entries, ${row.label}: median ${fmt(row.painted.median)}, ` +
        `p90 ${fmt(row.painted.p90)} (min ${fmt(row.painted.min)}, max ${fmt(row.painted.max)}; ` +
        `last DOM change median ${fmt(row.committed.median)}; ${drawn})`,
    );
  }
}

main().catch((error) => {
  // A benchmark that cannot run says why; it still never fails a build on a figure.
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
});
