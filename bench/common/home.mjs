// A lived-in home for the benchmarks that start the real program: OBS.app
// under its own applications root, the OBS support folder with a plugins
// folder of add-on bundles, some of them tracked in the state file (in line
// with the disk, so a `bootstrap` writes nothing), and setup done.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { installRecord, settingsFor, shippedCatalog, writeState } from '../../tests/e2e/appstate.mjs';
import { makeHome } from '../../tests/e2e/harness.mjs';
import { makeObsBundle, obsSupportFolder } from '../../tests/e2e/obs.mjs';

export const HOME_BUNDLES = 40;
export const HOME_TRACKED = 20;

// The entries of a catalog folder as the program embeds them (curated first).
export function catalogIn(folder) {
  const read = (name) => JSON.parse(readFileSync(path.join(folder, name), 'utf8'));
  return [...read('curated.json'), ...read('imported.json')];
}

// `entries` is the catalog of the program that will run in the home (default
// the shipped one): the bundles are of its plugin entries, spread over it.
export function makeLivedInHome({ prefix = 'kestrova-bench-', entries = shippedCatalog() } = {}) {
  const home = makeHome(prefix);
  const apps = path.join(home, 'Applications');
  const obsPath = makeObsBundle(apps, '30.2.3');
  const plugins = path.join(obsSupportFolder(home), 'plugins');
  const candidates = entries.filter((entry) => entry.resourceType === 'plugin' && entry.moduleName);
  const step = Math.max(1, Math.floor(candidates.length / HOME_BUNDLES));
  const bundled = candidates.filter((_, i) => i % step === 0).slice(0, HOME_BUNDLES);
  const installedPlugins = {};
  bundled.forEach((entry, i) => {
    const contents = path.join(plugins, `${entry.moduleName}.plugin`, 'Contents');
    mkdirSync(path.join(contents, 'MacOS'), { recursive: true });
    mkdirSync(path.join(contents, 'Resources', 'locale'), { recursive: true });
    writeFileSync(path.join(contents, 'MacOS', entry.moduleName), 'x');
    writeFileSync(path.join(contents, 'Resources', 'locale', 'en-US.ini'), 'x');
    writeFileSync(path.join(contents, 'Info.plist'), 'x');
    if (i < HOME_TRACKED) installedPlugins[entry.id] = installRecord(entry, plugins, entry.version || '1.0.0');
  });
  mkdirSync(path.join(obsSupportFolder(home), 'themes'), { recursive: true });
  mkdirSync(path.join(obsSupportFolder(home), 'scripts'), { recursive: true });
  writeState(home, { settings: settingsFor(obsPath), installedPlugins, installHistory: [] });
  return { home, env: { KESTROVA_APPLICATIONS_ROOT: apps }, bundles: bundled.length, tracked: HOME_TRACKED };
}
