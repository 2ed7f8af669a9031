// The `bootstrap` round trip as the page sees it: from the call in the page to
// the parsed reply there, through the window's script bridge, on the shipped
// catalog and on a 1,000-entry one (bench/page/programs.mjs), the two
// programs called in turn.
//
// A benchmark, not a test: it prints figures and exits 0 whatever they are.
//
//   node bench/page/bootstrap.mjs [--calls 30]
import { parseArgs } from 'node:util';
import { formatStats, stats } from '../common/stats.mjs';
import { startPrograms } from './programs.mjs';

const { values: options } = parseArgs({ options: { calls: { type: 'string', default: '30' } } });
const CALLS = Math.max(1, Number.parseInt(options.calls, 10) || 30);
const WARM_UP = 5;

// One call in the page: milliseconds from the call to the parsed reply, and its size.
const roundTrip = (page) =>
  page.evaluate(async () => {
    const started = performance.now();
    const reply = await window.kestrova.invoke('bootstrap', {});
    const ms = performance.now() - started;
    return { ms, bytes: JSON.stringify(reply).length, entries: reply.plugins.length, installed: reply.installedPlugins.length };
  });

async function main() {
  const { runs, stop } = await startPrograms();
  const figures = new Map(runs.map((run) => [run.name, []]));
  const seen = new Map();
  try {
    for (let i = 0; i < WARM_UP; i += 1) for (const run of runs) await roundTrip(run.page);
    for (let i = 0; i < CALLS; i += 1) {
      for (const run of runs) {
        const call = await roundTrip(run.page);
        figures.get(run.name).push(call.ms);
        seen.set(run.name, call);
      }
    }
  } finally {
    await stop();
  }
  console.log(`bootstrap round trip in the page (call to parsed reply), ${CALLS} calls each, alternating`);
  for (const run of runs) {
    const call = seen.get(run.name);
    const label = `${call.entries} entries (${run.name} catalog)`;
    console.log(`bootstrap page-visible, ${label}: ${formatStats(stats(figures.get(run.name)))}`);
    console.log(`  reply of ${(call.bytes / 1e6).toFixed(2)} MB, ${call.installed} installed add-ons listed`);
  }
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
});
