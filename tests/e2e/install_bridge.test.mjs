import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startCodeHost } from './codehost.mjs';
import { readState, stateFile } from './appstate.mjs';
import { launchApp, makeHome, removeHome } from './harness.mjs';
import { makeObsBundle, obsSupportFolder } from './obs.mjs';

const TAG = 'v9.9.9';
const ASSET = 'move-transition-9.9.9-macos-universal.tar.xz';

// A release archive holding one plugin bundle.
function makePluginArchive(dir) {
  const root = path.join(dir, 'release-src');
  const macos = path.join(root, 'move-transition.plugin', 'Contents', 'MacOS');
  mkdirSync(macos, { recursive: true });
  writeFileSync(path.join(macos, 'move-transition'), 'plugin binary\n', { mode: 0o755 });
  mkdirSync(path.join(root, 'move-transition.plugin', 'Contents', 'Resources'), { recursive: true });
  writeFileSync(path.join(root, 'move-transition.plugin', 'Contents', 'Resources', 'locale.ini'), 'en-US\n');
  const archive = path.join(dir, ASSET);
  execFileSync('tar', ['-cJf', archive, '-C', root, 'move-transition.plugin']);
  return readFileSync(archive);
}

describe('an install through the bridge, from a fake code host', () => {
  let home;
  let host;
  let app;

  before(async () => {
    home = makeHome();
    const apps = path.join(home, 'Applications');
    const bundle = makeObsBundle(apps, '31.0.1');
    mkdirSync(path.join(obsSupportFolder(home), 'plugins'), { recursive: true });
    const archive = makePluginArchive(home);
    const download = `https://github.com/exeldro/obs-move-transition/releases/download/${TAG}/${ASSET}`;
    host = await startCodeHost(home, (req) => {
      if (req.url === '/repos/exeldro/obs-move-transition/releases/latest') {
        return {
          headers: { 'content-type': 'application/json' },
          body: {
            tag_name: TAG,
            name: 'Move 9.9.9',
            html_url: `https://github.com/exeldro/obs-move-transition/releases/tag/${TAG}`,
            published_at: '2026-12-01T10:00:00Z',
            assets: [{ name: ASSET, browser_download_url: download, content_type: 'application/x-xz', size: archive.length }],
          },
        };
      }
      if (req.url === new URL(download).pathname) {
        return { headers: { 'content-type': 'application/octet-stream' }, body: archive };
      }
      return undefined;
    });
    app = await launchApp({ home, env: { ...host.env, KESTROVA_APPLICATIONS_ROOT: apps } });
    const saved = await app.invoke('save_obs_path', { path: bundle });
    assert.equal(saved.ok, true, JSON.stringify(saved));
  });

  after(async () => {
    if (app) await app.stop();
    await host?.close();
    removeHome(home);
  });

  test('install_plugin reports its stages, copies the bundle, bootstrap lists it, uninstall removes it', async () => {
    const { page } = app;
    await page.evaluate(async () => {
      window.__installEvents = [];
      await window.kestrova.listen('install-progress', (e) => window.__installEvents.push(e.payload));
    });
    const reply = await app.invoke('install_plugin', { request: { pluginId: 'move-transition' } });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.success, true, JSON.stringify(reply.value));
    assert.equal(reply.value.selectedAssetName, ASSET);

    const events = await page.evaluate(async () => {
      for (let i = 0; i < 50 && !window.__installEvents.some((e) => e.terminal); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      return window.__installEvents;
    });
    const stages = events.map((e) => e.stage);
    assert.equal(stages[0], 'preparing', stages.join(','));
    assert.ok(stages.includes('downloading'), stages.join(','));
    assert.equal(stages.at(-1), 'completed', stages.join(','));
    assert.equal(events.filter((e) => e.terminal).length, 1);
    const progress = events.map((e) => e.progress);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress never goes back');

    const plugins = path.join(obsSupportFolder(home), 'plugins');
    const binary = path.join(plugins, 'move-transition.plugin', 'Contents', 'MacOS', 'move-transition');
    assert.equal(readFileSync(binary, 'utf8'), 'plugin binary\n');

    const boot = await app.invoke('bootstrap');
    assert.equal(boot.ok, true);
    const record = boot.value.installedPlugins.find((p) => p.pluginId === 'move-transition');
    assert.ok(record, JSON.stringify(boot.value.installedPlugins));
    assert.equal(record.installedVersion !== undefined, true);
    assert.equal(boot.value.installHistory.at(-1).action, 'install');

    const removed = await app.invoke('uninstall_plugin', { pluginId: 'move-transition' });
    assert.equal(removed.ok, true, JSON.stringify(removed));
    assert.equal(existsSync(path.join(plugins, 'move-transition.plugin')), false);
    assert.equal(existsSync(plugins), true, 'the plugins folder itself stays');
    const state = readState(home);
    assert.equal(state.installedPlugins['move-transition'], undefined);
    assert.equal(state.installHistory.at(-1).action, 'uninstall');
  });

  // A state file locked against changes (chattr +i, which stops root too):
  // the install is refused before its download, the reply names the file,
  // and nothing lands in the plugin folder untracked.
  test('an install that could not be recorded is refused and copies nothing', async (t) => {
    const file = stateFile(home);
    const before = readFileSync(file, 'utf8');
    try {
      execFileSync('chattr', ['+i', file], { stdio: 'ignore' });
    } catch {
      t.skip('the immutable attribute cannot be set here');
      return;
    }
    try {
      const reply = await app.invoke('install_plugin', { request: { pluginId: 'move-transition' } });
      assert.equal(reply.ok, true, JSON.stringify(reply));
      assert.equal(reply.value.success, false, JSON.stringify(reply.value));
      assert.equal(reply.value.code, 'INSTALL_FAILED');
      assert.ok(reply.value.message.includes(`Could not write to ${file}: Operation not permitted`), reply.value.message);
      const plugins = path.join(obsSupportFolder(home), 'plugins');
      assert.equal(existsSync(path.join(plugins, 'move-transition.plugin')), false);
      assert.equal(readFileSync(file, 'utf8'), before);
    } finally {
      execFileSync('chattr', ['-i', file], { stdio: 'ignore' });
    }
  });
});
