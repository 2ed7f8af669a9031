import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startCodeHost } from './codehost.mjs';
import { launchApp, makeHome, removeHome } from './harness.mjs';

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
