import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { settingsFor, writeState } from './appstate.mjs';
import { startCodeHost } from './codehost.mjs';
import { launchApp, makeHome, openScreen, removeHome, repoRoot } from './harness.mjs';
import { makeObsBundle } from './obs.mjs';

const release = {
  tag_name: 'v3.2.2',
  name: 'Move 3.2.2',
  html_url: 'https://github.com/exeldro/obs-move-transition/releases/tag/v3.2.2',
  published_at: '2026-11-14T10:00:00Z',
  assets: [
    {
      name: 'move-transition-3.2.2-windows-x64.zip',
      browser_download_url: 'https://github.com/exeldro/obs-move-transition/releases/download/v3.2.2/move-transition-3.2.2-windows-x64.zip',
      content_type: 'application/zip',
      size: 1200,
    },
    {
      name: 'move-transition-3.2.2-macos-universal.pkg',
      browser_download_url: 'https://github.com/exeldro/obs-move-transition/releases/download/v3.2.2/move-transition-3.2.2-macos-universal.pkg',
      content_type: 'application/octet-stream',
      size: 3400,
    },
  ],
};

describe('release lookup through the real program against a fake code host', () => {
  let home;
  let host;
  let app;

  before(async () => {
    home = makeHome();
    host = await startCodeHost(home, (req) => {
      if (req.url === '/repos/exeldro/obs-move-transition/releases/latest') return { body: release, headers: { 'content-type': 'application/json' } };
      if (req.url.startsWith('/repos/univrsal/tuna/')) return { status: 500, body: 'boom' };
      return undefined;
    });
    app = await launchApp({ home, env: host.env });
  });

  after(async () => {
    if (app) await app.stop();
    await host?.close();
    removeHome(home);
  });

  test('the release and its assets come back ranked for macOS', async () => {
    const reply = await app.invoke('get_github_release_info', { pluginId: 'move-transition' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const info = reply.value;
    assert.equal(info.repo, 'exeldro/obs-move-transition');
    assert.equal(info.tagName, 'v3.2.2');
    assert.equal(info.releaseName, 'Move 3.2.2');
    assert.equal(info.selectedAsset.name, 'move-transition-3.2.2-macos-universal.pkg');
    assert.ok(info.rejectedAssets.some((a) => a.name.includes('windows')), JSON.stringify(info.rejectedAssets));
    const sent = host.requests.find((r) => r.url.endsWith('/releases/latest'));
    assert.equal(sent.host, 'api.github.com');
    assert.equal(sent.headers['user-agent'], 'kestrova/0.1');
  });

  test('a failing code host and an unknown plugin are rejected with their texts', async () => {
    const failed = await app.invoke('get_github_release_info', { pluginId: 'tuna' });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /^Network error: /);
    const unknown = await app.invoke('get_github_release_info', { pluginId: 'no-such-plugin' });
    assert.deepEqual(unknown, { ok: false, error: 'The requested plugin is not part of the current catalog.' });
  });
});

// Tuna's v1.9.11 release as published: Windows and Linux builds and the
// source, no macOS build (tests/data/releases names where the list is from).
const realLists = JSON.parse(readFileSync(path.join(repoRoot, 'tests', 'data', 'releases', 'asset-lists.json'), 'utf8'));
const tunaList = realLists.find((list) => list.plugin === 'tuna');
const tunaRelease = {
  tag_name: tunaList.tag,
  name: `Tuna ${tunaList.tag}`,
  html_url: tunaList.releasePage,
  published_at: '2026-10-01T10:00:00Z',
  assets: tunaList.assets.map((name) => ({
    name,
    browser_download_url: `https://github.com/univrsal/tuna/releases/download/${tunaList.tag}/${name}`,
    content_type: name.endsWith('.zip') ? 'application/x-zip-compressed' : 'application/octet-stream',
    size: 5_000_000,
  })),
};

describe('a release without a macOS build, through the real program', () => {
  let apps;
  let home;
  let host;
  let app;

  before(async () => {
    home = makeHome();
    // Setup done, so the page opens on its frame.
    apps = path.join(home, 'Applications');
    writeState(home, { settings: settingsFor(makeObsBundle(apps, '30.2.3')), installedPlugins: {}, installHistory: [] });
    host = await startCodeHost(home, (req) => {
      if (req.url.startsWith('/repos/univrsal/tuna/releases/')) {
        return { body: tunaRelease, headers: { 'content-type': 'application/json' } };
      }
      return undefined;
    });
    app = await launchApp({ home, env: { ...host.env, KESTROVA_APPLICATIONS_ROOT: apps } });
  });

  after(async () => {
    if (app) await app.stop();
    await host?.close();
    removeHome(home);
  });

  test('no asset is ranked, every other-platform file is rejected as such, and the page says so', async () => {
    const reply = await app.invoke('get_github_release_info', { pluginId: 'tuna' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.selectedAsset, null);
    assert.deepEqual(reply.value.alternativeAssets, []);
    const reasons = Object.fromEntries(reply.value.rejectedAssets.map((a) => [a.name, a.reason]));
    assert.equal(reasons['tuna-1.9.11-windows-x64.zip'], 'built for another platform (windows)');
    assert.equal(reasons['tuna-1.9.11-windows-x64-Installer.exe'], 'built for another platform (.exe file)');
    assert.equal(reasons['tuna-1.9.11-x86_64-linux-gnu.deb'], 'built for another platform (.deb file)');

    const { page } = app;
    await openScreen(page, 'plugin/tuna', 'plugin-detail');
    const note = await page.waitForSelector('[data-testid="release-no-build"]', { visible: true, timeout: 20000 });
    assert.match(await note.evaluate((el) => el.textContent), /Tuna v1\.9\.11 has no macOS build\./);
    assert.equal(await page.$('[data-testid="selected-asset"]'), null);
    assert.equal(await page.$('[data-testid="install-button"]'), null);
  });
});
