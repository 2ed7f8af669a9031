import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readState, settingsFor } from './appstate.mjs';
import { launchApp, makeHome, removeHome } from './harness.mjs';
import { makeObsBundle } from './obs.mjs';

describe('local state through the bridge', () => {
  let home;
  let apps;
  let app;

  before(async () => {
    home = makeHome();
    apps = path.join(home, 'Applications');
    app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
  });

  after(async () => {
    if (app) await app.stop();
    removeHome(home);
  });

  test('an OBS path is saved, detected again and exported with the diagnostics', async () => {
    const before = await app.invoke('detect_obs');
    assert.equal(before.ok, true, JSON.stringify(before));
    assert.equal(before.value.isValid, false);

    const bundle = makeObsBundle(apps, '30.2.3');
    const saved = await app.invoke('save_obs_path', { path: path.join(bundle, 'Contents') });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.value.storedPath, bundle);
    assert.equal(saved.value.isValid, true);
    assert.equal(saved.value.obsVersion, '30.2.3');

    const detected = await app.invoke('detect_obs');
    assert.equal(detected.ok, true);
    assert.equal(detected.value.storedPath, bundle);
    assert.equal(detected.value.validationKind, 'macos-app-bundle');

    const state = readState(home);
    assert.equal(state.settings.obsPath, bundle);
    assert.equal(state.settings.setupCompleted, true);

    const exported = await app.invoke('export_logs');
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.equal(exported.value.message, 'Diagnostics were exported successfully.');
    const file = exported.value.path;
    assert.equal(path.dirname(file), path.join(home, 'Downloads'));
    assert.match(path.basename(file), /^kestrova-diagnostics-\d{8}-\d{6}\.json$/);
    assert.ok(existsSync(file));
    const diagnostics = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(diagnostics.settings.obsPath, bundle);
    assert.equal(diagnostics.obsDetection.detectedPath, bundle);
    assert.deepEqual(Object.keys(diagnostics), [...Object.keys(diagnostics)].sort());
    assert.deepEqual(readdirSync(path.join(home, 'Downloads')), [path.basename(file)]);
  });

  test('a path that is no OBS location is refused and nothing changes', async () => {
    const reply = await app.invoke('save_obs_path', { path: path.join(home, 'Documents') });
    assert.equal(reply.ok, false);
    assert.match(reply.error, /is not a valid OBS location: /);
    const detected = await app.invoke('detect_obs');
    assert.equal(detected.value.storedPath, path.join(apps, 'OBS.app'));
  });

  test('settings save and come back; a wrongly typed setting changes nothing', async () => {
    const current = (await app.invoke('detect_obs')).value;
    assert.ok(current);
    const settings = settingsFor(path.join(apps, 'OBS.app'), { theme: 'light', accentColor: 'blue' });
    const saved = await app.invoke('save_app_settings', { settings });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.deepEqual(saved.value, settings);
    assert.equal(existsSync(path.join(home, 'Library', 'LaunchAgents', 'Kestrova.plist')), false);

    const bad = await app.invoke('save_app_settings', { settings: { ...settings, theme: 5 } });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^invalid args `settings` for command `save_app_settings`: /);
    assert.equal(readState(home).settings.theme, 'light');
  });
});
