import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readState, shippedCatalog } from './appstate.mjs';
import { launchApp, makeHome, removeHome } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';

// A plugin bundle put into OBS Studio's plugin folder by hand; returns its
// binary's path inside that folder.
function makePluginBundle(pluginsFolder, moduleName) {
  return path.relative(pluginsFolder, writePluginBundle(pluginsFolder, moduleName));
}

describe('catalog, bootstrap and adoption through the bridge', () => {
  const catalog = shippedCatalog();
  let home;
  let apps;
  let support;
  let app;

  before(async () => {
    home = makeHome();
    apps = path.join(home, 'Applications');
    support = obsSupportFolder(home);
    app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
  });

  after(async () => {
    if (app) await app.stop();
    removeHome(home);
  });

  test('a first bootstrap lists the whole shipped catalog, the settings and the detection', async () => {
    const reply = await app.invoke('bootstrap');
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const payload = reply.value;
    assert.deepEqual(Object.keys(payload), [
      'settings',
      'obsDetection',
      'plugins',
      'installedPlugins',
      'installHistory',
      'currentPlatform',
      'currentVersion',
      'supportConfigured',
    ]);
    assert.equal(payload.plugins.length, catalog.length);
    assert.deepEqual(
      payload.plugins.map((p) => p.id),
      catalog.map((p) => p.id),
    );
    assert.equal(payload.settings.obsPath, null);
    assert.equal(payload.settings.setupCompleted, false);
    assert.equal(payload.obsDetection.isValid, false);
    assert.equal(payload.obsDetection.requiresManualSelection, true);
    assert.deepEqual(payload.installedPlugins, []);
    assert.deepEqual(payload.installHistory, []);
    assert.equal(payload.currentPlatform, 'macos');
    assert.match(payload.currentVersion, /^\d+\.\d+\.\d+/);
  });

  test('a plugin installed by hand is listed, then adopted with an "adopt" history row', async () => {
    const entry = catalog.find((e) => e.id === 'move-transition');
    assert.ok(entry, 'the shipped catalog has move-transition');
    const bundle = makeObsBundle(apps, '30.2.3');
    const saved = await app.invoke('save_obs_path', { path: bundle });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const file = makePluginBundle(path.join(support, 'plugins'), entry.moduleName);

    const listed = await app.invoke('bootstrap');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.obsDetection.detectedPath, bundle);
    assert.equal(listed.value.obsDetection.obsVersion, '30.2.3');
    const external = listed.value.installedPlugins.find((p) => p.pluginId === entry.id);
    assert.ok(external, JSON.stringify(listed.value.installedPlugins));
    assert.equal(external.managed, false);
    assert.equal(external.installMethod, 'external');
    assert.equal(external.installLocation, path.join(support, 'plugins'));
    assert.deepEqual(external.installedFiles, [file]);
    assert.deepEqual(Object.keys(readState(home).installedPlugins), []);

    const adopted = await app.invoke('adopt_installation', { pluginId: entry.id });
    assert.equal(adopted.ok, true, JSON.stringify(adopted));
    assert.equal(adopted.value.pluginId, entry.id);
    assert.equal(adopted.value.managed, true);
    assert.equal(adopted.value.installMethod, 'managed');
    assert.equal(adopted.value.installedVersion, entry.version);

    const state = readState(home);
    assert.deepEqual(state.installedPlugins[entry.id], adopted.value);
    const row = state.installHistory.at(-1);
    assert.equal(row.action, 'adopt');
    assert.equal(row.pluginId, entry.id);
    assert.equal(row.pluginName, entry.name);
    assert.equal(row.message, 'The existing OBS installation was adopted into managed state.');
    assert.equal(row.fileCount, 1);

    const again = await app.invoke('bootstrap');
    assert.equal(again.ok, true);
    const tracked = again.value.installedPlugins.filter((p) => p.pluginId === entry.id);
    assert.deepEqual(tracked, [adopted.value]);
    assert.deepEqual(again.value.installHistory, state.installHistory);
    // Large replies reach the page as the change from the last one it holds:
    // with nothing changed on disk the next reply reads the same.
    const unchanged = await app.invoke('bootstrap');
    assert.deepEqual(unchanged, again);
  });

  test('adopting a plugin that is not on disk is refused', async () => {
    const reply = await app.invoke('adopt_installation', { pluginId: 'advanced-scene-switcher' });
    assert.equal(reply.ok, false);
    assert.equal(reply.error, 'No adoptable external installation was detected for that plugin.');
  });
});
