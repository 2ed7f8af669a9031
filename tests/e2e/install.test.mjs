// Install journeys through the page of the real program: each from a
// temporary HOME with a fake OBS.app, setup completed in a state file written
// before the program starts, and a fake code host. The release API and the
// download links (github.com) answer from one fake; github.com redirects each
// download to objects.githubusercontent.com, which a second fake serves so it
// can stream an asset slowly.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, readState, settingsFor, writeState } from './appstate.mjs';
import { seriousViolations } from './axe.mjs';
import { CODE_HOSTS, startCodeHost } from './codehost.mjs';
import { eventually, launchApp, makeHome, openScreen, readClipboard, removeHome } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';

const visible = { visible: true, timeout: 20000 };
const OBS_VERSION = '30.2.3';
const STAGE_ORDER = ['preparing', 'downloading', 'extracting', 'inspecting', 'installing', 'verifying', 'completed'];


// A release archive holding one plugin bundle, packed by the system's tar or
// zip. The binary is random bytes, so the archive stays above the size under
// which the code host's assets count as suspiciously small.
function buildAsset(dir, entry, fileName) {
  const staging = path.join(dir, `staging-${entry.id}`);
  const binary = randomBytes(48 * 1024);
  writePluginBundle(staging, entry.moduleName, binary);
  const archive = path.join(dir, fileName);
  const bundle = `${entry.moduleName}.plugin`;
  if (fileName.endsWith('.zip')) {
    execFileSync('zip', ['-qr', archive, bundle], { cwd: staging });
  } else {
    execFileSync('tar', ['-cJf', archive, '-C', staging, bundle]);
  }
  return { name: fileName, bytes: readFileSync(archive), binary };
}

const releaseRepo = (entry) => entry.githubRepo;

function releaseReply(entry, asset) {
  const tag = `v${entry.version}`;
  const base = `https://github.com/${releaseRepo(entry)}/releases`;
  return {
    tag_name: tag,
    name: `${entry.name} ${entry.version}`,
    html_url: `${base}/tag/${tag}`,
    published_at: '2026-11-14T10:00:00Z',
    assets: [
      {
        name: `${entry.moduleName}-${entry.version}-windows-x64.zip`,
        browser_download_url: `${base}/download/${tag}/${entry.moduleName}-${entry.version}-windows-x64.zip`,
        content_type: 'application/zip',
        size: 90000,
      },
      {
        name: asset.name,
        browser_download_url: `${base}/download/${tag}/${asset.name}`,
        content_type: 'application/octet-stream',
        size: asset.bytes.length,
      },
    ],
  };
}

// The fake code host for `releases` ([{ entry, asset }]). Asset bodies come
// from objects.githubusercontent.com, fast by default; `slow` makes them
// trickle (a small chunk every 100 ms of a much larger announced length)
// until the client goes away; `held` stops them after their first chunk
// until `release()` is called.
async function startFakeHosts(dir, releases) {
  const byRepo = new Map(releases.map((r) => [releaseRepo(r.entry), r]));
  const byName = new Map(releases.map((r) => [r.asset.name, r]));
  const api = await startCodeHost(dir, (req) => {
    const latest = /^\/repos\/([^/]+\/[^/]+)\/releases\/latest$/.exec(req.url);
    if (req.headers.host === 'api.github.com' && latest && byRepo.has(latest[1])) {
      const { entry, asset } = byRepo.get(latest[1]);
      return { body: releaseReply(entry, asset), headers: { 'content-type': 'application/json' } };
    }
    const download = /^\/([^/]+\/[^/]+)\/releases\/download\/[^/]+\/([^/?]+)$/.exec(req.url);
    if (req.headers.host === 'github.com' && download && byName.has(download[2])) {
      return {
        status: 302,
        headers: { location: `https://objects.githubusercontent.com/release-assets/${download[2]}?sig=fake` },
        body: '',
      };
    }
    return undefined;
  });

  const log = [];
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  const state = { slow: false, held: false, aborted: 0 };
  const objects = https.createServer(
    { key: readFileSync(path.join(dir, 'fake-host.key')), cert: readFileSync(api.cert) },
    (req, res) => {
      const name = /^\/release-assets\/([^/?]+)/.exec(req.url)?.[1];
      const found = name && byName.get(name);
      if (!found) {
        res.writeHead(404).end();
        return;
      }
      const row = { name, start: Date.now(), end: null };
      log.push(row);
      res.on('close', () => {
        row.end = Date.now();
        if (!res.writableFinished) state.aborted += 1;
      });
      const bytes = found.asset.bytes;
      if (state.slow) {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 64 * 1024 * 1024 });
        const timer = setInterval(() => res.write(bytes.subarray(0, 4096)), 100);
        res.on('close', () => clearInterval(timer));
        return;
      }
      // A few chunks apart, so the page has a moment to show the download.
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      const parts = 4;
      const step = Math.ceil(bytes.length / parts);
      let i = 0;
      const next = () => {
        if (res.destroyed) return;
        const chunk = bytes.subarray(i * step, (i + 1) * step);
        i += 1;
        if (i >= parts) res.end(chunk);
        else if (i === 1 && state.held) res.write(chunk, () => released.then(next));
        else res.write(chunk, () => setTimeout(next, 150));
      };
      next();
    },
  );
  await new Promise((resolve) => objects.listen(0, '127.0.0.1', resolve));
  const objectsPort = objects.address().port;
  const route = (h) => `${h}:443:127.0.0.1:${h === 'objects.githubusercontent.com' ? objectsPort : api.port}`;
  return {
    api,
    log,
    state,
    release,
    env: { KESTROVA_CONNECT_TO: CODE_HOSTS.map(route).join(','), KESTROVA_EXTRA_CA: api.cert },
    async close() {
      objects.closeAllConnections?.();
      await new Promise((resolve) => objects.close(resolve));
      await api.close();
    },
  };
}

// A HOME with OBS set up and an empty plugin folder; `tracked` maps plugin
// ids to the version their managed record (and a bundle on disk) says.
function preparedHome(tracked = {}, settings = {}) {
  const home = makeHome('kestrova-install-');
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, OBS_VERSION);
  const plugins = path.join(obsSupportFolder(home), 'plugins');
  mkdirSync(plugins, { recursive: true });
  const tmp = path.join(home, 'tmp');
  mkdirSync(tmp);
  const installedPlugins = {};
  for (const [id, version] of Object.entries(tracked)) {
    const entry = catalogEntry(id);
    writePluginBundle(plugins, entry.moduleName, `old ${version}`);
    installedPlugins[id] = installRecord(entry, plugins, version);
  }
  writeState(home, { settings: settingsFor(bundle, settings), installedPlugins, installHistory: [] });
  return { home, plugins, tmp, env: { KESTROVA_APPLICATIONS_ROOT: apps, TMPDIR: tmp } };
}

// Records every stage the install panel shows, in order, from now on.
function recordStages(page) {
  return page.evaluate(() => {
    window.__stages = [];
    const note = () => {
      const stage = document.querySelector('[data-testid="install-stage"]')?.dataset.stage;
      if (stage && window.__stages.at(-1) !== stage) window.__stages.push(stage);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-stage'],
    });
  });
}

const shownStages = (page) => page.evaluate(() => window.__stages);

async function waitForStage(page, stage, timeout = 30000) {
  await page.waitForSelector(`[data-testid="install-stage"][data-stage="${stage}"]`, { timeout });
}

// From the catalog: search, open the entry, wait for its install button.
async function openFromCatalog(page, entry, query) {
  await openScreen(page, 'plugins', 'catalog-page');
  await page.type('[data-testid="catalog-search"]', query);
  const item = `[data-testid="catalog-item"][data-plugin-id="${entry.id}"]`;
  await page.waitForSelector(item, visible);
  await page.click(item);
  await page.waitForSelector(`[data-testid="plugin-detail"][data-plugin-id="${entry.id}"]`, visible);
  // Installing before the release lookup answers would take the curated
  // package instead of the release asset.
  await page.waitForSelector('[data-testid="release-using"]', visible);
  await page.waitForSelector(`[data-testid="install-button"][data-plugin-id="${entry.id}"]:not([disabled])`, visible);
  return page.$eval('[data-testid="release-using"]', (el) => el.textContent);
}

const tempWorkspaces = (tmp, entry) => readdirSync(tmp).filter((n) => n.startsWith(`kestrova-${entry.id}-`));

// Runs `body` against the real program started over a prepared HOME (with the
// `installed` versions recorded) and the fake hosts serving `releases(fixture)`;
// stops and removes everything afterwards. `asset` is the first release's.
async function withProgram({ installed, releases, slow = false, held = false, settings }, body) {
  const fixture = preparedHome(installed, settings);
  const served = releases(fixture);
  const hosts = await startFakeHosts(fixture.home, served);
  hosts.state.slow = slow;
  hosts.state.held = held;
  const app = await launchApp({ home: fixture.home, env: { ...fixture.env, ...hosts.env } });
  try {
    await body({ page: app.page, display: app.display, fixture, hosts, releases: served, asset: served[0].asset });
  } finally {
    await app.stop();
    await hosts.close();
    removeHome(fixture.home);
  }
}

describe('installing from the page of the real program', () => {
  const entry = catalogEntry('move-transition');
  const assetName = `${entry.moduleName}-${entry.version}-macos-universal.tar.xz`;
  const oneRelease = (fixture) => [{ entry, asset: buildAsset(fixture.home, entry, assetName) }];

  test('search, open, install: the panel walks its stages to completed and the Installed page lists it', async (t) => {
    // The download waits after its first chunk until the page shows it.
    await withProgram({ releases: oneRelease, held: true }, async ({ page, fixture, hosts, asset }) => {
      assert.equal(await openFromCatalog(page, entry, 'move'), `Using ${assetName}`);

      await recordStages(page);
      await page.click('[data-testid="install-button"]');
      await page.waitForSelector('[data-testid="install-panel"]', visible);
      await waitForStage(page, 'downloading');
      hosts.release();
      await waitForStage(page, 'completed');
      await page.waitForSelector('[data-testid="install-stage"][data-phase="success"]', { timeout: 20000 });

      const stages = await shownStages(page);
      t.diagnostic(`stages shown: ${stages.join(' → ')}`);
      assert.equal(stages.at(-1), 'completed', stages.join(' → '));
      assert.ok(stages.includes('downloading'), stages.join(' → '));
      assert.ok(stages.length >= 3, stages.join(' → '));
      const order = stages.map((s) => STAGE_ORDER.indexOf(s));
      assert.ok(order.every((n, i) => n >= 0 && (i === 0 || n > order[i - 1])), stages.join(' → '));

      // The bundle is the one from the release, in OBS Studio's plugin folder.
      const binary = path.join(fixture.plugins, `${entry.moduleName}.plugin`, 'Contents', 'MacOS', entry.moduleName);
      assert.ok(readFileSync(binary).equals(asset.binary), 'the installed binary is the released one');
      const record = readState(fixture.home).installedPlugins[entry.id];
      assert.equal(record.installedVersion, entry.version);
      assert.equal(record.installMethod, 'managed');
      assert.equal(record.installLocation, fixture.plugins);
      assert.deepEqual(tempWorkspaces(fixture.tmp, entry), [], 'the workspace is removed');

      // The download went to github.com and on to the asset host.
      assert.ok(hosts.api.requests.some((r) => r.host === 'github.com' && r.url.endsWith(`/${assetName}`)));
      assert.equal(hosts.log.length, 1);

      await page.click('[data-testid="install-close"]');
      await page.waitForSelector('[data-testid="install-panel"]', { hidden: true, timeout: 10000 });
      await openScreen(page, 'installed', 'screen-installed');
      const row = `//*[@data-testid='installed-plugins']//article[@data-testid='installed-row' and @data-plugin-id='${entry.id}']`;
      await page.waitForSelector(`xpath/${row}`, visible);
      const text = await page.$eval(`xpath/${row}`, (el) => el.textContent);
      assert.ok(text.includes(entry.name), text);
    });
  });

  // The page asks for an overwrite itself whenever it knows a record of the
  // plugin, and a bundle already on disk at start is found by the scan (and
  // offered for adoption). A conflict therefore comes from files that appear
  // after the page has loaded: here a copy dropped in by hand meanwhile.
  test('files already there: declining the one question writes nothing, accepting it overwrites and completes', async () => {
    await withProgram({ releases: oneRelease }, async ({ page, fixture, hosts, asset }) => {
      assert.equal(await openFromCatalog(page, entry, 'move'), `Using ${assetName}`);
      const binary = writePluginBundle(fixture.plugins, entry.moduleName, 'copied by hand');

      // The one question is the window's own confirmation, which the window
      // answers natively (out of reach of the remote debugging protocol), so
      // the page's is replaced: declined first, accepted on the second try.
      await page.evaluate(() => {
        window.__asked = [];
        window.__answer = false;
        window.confirm = (message) => {
          window.__asked.push(String(message));
          return window.__answer;
        };
      });
      const asked = () => page.evaluate(() => window.__asked);
      await page.click('[data-testid="install-button"]');
      // Declined: the reply's message as an error toast, and no second question in the panel.
      const toast = await page.waitForSelector('[data-sonner-toast]', visible);
      const toastText = await toast.evaluate((el) => el.textContent);
      assert.ok(toastText.includes('would overwrite files that already exist'), toastText);
      const questions = await asked();
      assert.equal(questions.length, 1, JSON.stringify(questions));
      assert.ok(questions[0].includes('Continue and overwrite these files?'), questions[0]);
      assert.ok(questions[0].includes(`${entry.moduleName}.plugin`), questions[0]);
      assert.equal(await page.$('[data-testid="install-overwrite"]'), null);
      const phase = await page.$eval('[data-testid="install-panel"]', (el) => el.getAttribute('data-phase'));
      assert.notEqual(phase, 'conflict');
      assert.equal(await page.$('[data-testid="install-cancel"]'), null, 'nothing left to cancel');
      assert.equal(readFileSync(binary, 'utf8'), 'copied by hand', 'nothing is written when declined');
      assert.equal(readState(fixture.home).installedPlugins[entry.id], undefined);

      // Accepted: the install runs again with overwrite and completes.
      await page.click('[data-testid="install-close"]');
      await page.waitForSelector('[data-testid="install-panel"]', { hidden: true, timeout: 10000 });
      await page.evaluate(() => {
        window.__answer = true;
      });
      await page.click('[data-testid="install-button"]');
      await waitForStage(page, 'completed');
      await page.waitForSelector('[data-testid="install-stage"][data-phase="success"]', { timeout: 20000 });
      assert.equal((await asked()).length, 2, 'one question per try');
      assert.ok(readFileSync(binary).equals(asset.binary), 'the copy was replaced by the release');
      const record = readState(fixture.home).installedPlugins[entry.id];
      assert.equal(record.installMethod, 'managed');
      assert.equal(hosts.log.length, 3, 'each try downloads');
    });
  });

  test('an install canceled mid-download ends "canceled" and writes nothing to the plugin folder', async () => {
    await withProgram({ releases: oneRelease, slow: true }, async ({ page, fixture, hosts, asset }) => {
      assert.equal(await openFromCatalog(page, entry, 'move'), `Using ${assetName}`);
      await page.click('[data-testid="install-button"]');
      await waitForStage(page, 'downloading');
      await eventually(() => tempWorkspaces(fixture.tmp, entry).length === 1, 'the download under way');

      // The panel holds the focus; Escape in its cancel confirmation closes
      // only the confirmation, and the focus goes back to the cancel button.
      const focusIn = () =>
        page.evaluate(() => {
          const active = document.activeElement;
          return active?.closest('[data-testid="confirm-dialog"], [data-testid="install-panel"]')?.dataset.testid ?? null;
        });
      assert.equal(await focusIn(), 'install-panel');
      assert.deepEqual(await seriousViolations(page), [], 'axe finds nothing serious in the running panel');
      await page.click('[data-testid="install-cancel"]');
      await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
      assert.equal(await focusIn(), 'confirm-dialog');
      assert.deepEqual(await seriousViolations(page), [], 'axe finds nothing serious in the cancel confirmation');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="confirm-dialog"]', { hidden: true, timeout: 10000 });
      assert.ok(await page.$('[data-testid="install-panel"]'), 'the panel stays');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'install-cancel');

      await page.click('[data-testid="install-cancel"]');
      await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
      const confirm = await page.waitForSelector(
        "xpath///*[@data-testid='confirm-dialog']//button[normalize-space(.)='Cancel download']",
        visible,
      );
      await confirm.click();
      await waitForStage(page, 'canceled');
      await page.waitForSelector('[data-testid="install-stage"][data-phase="cancelled"]', { timeout: 10000 });

      await eventually(() => hosts.state.aborted === 1, 'the download connection closed');
      await eventually(() => tempWorkspaces(fixture.tmp, entry).length === 0, 'the partial download removed');
      assert.deepEqual(readdirSync(fixture.plugins), []);
      assert.equal(readState(fixture.home).installedPlugins?.[entry.id], undefined);
      assert.ok(await page.$('[data-testid="install-button"]'), 'the plugin can be installed again');
    });
  });

  test('a failed install shows its error, and "Copy logs" puts message and detail on the clipboard', async () => {
    // Bytes that are no archive: the download succeeds, the unpacking fails.
    // In the light theme: the other panel checks run in the dark one.
    const broken = () => [{ entry, asset: { name: assetName, bytes: randomBytes(64 * 1024), binary: null } }];
    await withProgram({ releases: broken, settings: { theme: 'light' } }, async ({ page, fixture, display }) => {
      await openFromCatalog(page, entry, 'move');
      await page.click('[data-testid="install-button"]');
      await page.waitForSelector('[data-testid="install-stage"][data-phase="failed"]', { timeout: 30000 });
      assert.deepEqual(await seriousViolations(page), [], 'axe finds nothing serious in the failed panel');
      const message = await page.$eval('[data-testid="install-error-message"]', (el) => el.textContent);
      const logs = await page.$eval('[data-testid="install-error-logs"]', (el) => el.textContent);
      const copy = await page.waitForSelector(
        "xpath///*[@data-testid='install-panel']//button[normalize-space(.)='Copy logs']",
        visible,
      );
      await copy.click();
      const expected = message === logs ? message : `${message}\n\n${logs}`;
      await eventually(() => readClipboard(display) === expected, 'the install logs on the clipboard');
      assert.deepEqual(readdirSync(fixture.plugins), []);
    });
  });

  test('"Update all" updates two outdated add-ons, one after the other', async () => {
    const second = catalogEntry('advanced-scene-switcher');
    const old = { [entry.id]: '3.0.0', [second.id]: '1.30.0' };
    const twoReleases = (fixture) => [
      { entry, asset: buildAsset(fixture.home, entry, assetName) },
      { entry: second, asset: buildAsset(fixture.home, second, `${second.moduleName}-${second.version}-macos-universal.zip`) },
    ];
    await withProgram({ installed: old, releases: twoReleases }, async ({ page, fixture, hosts, releases }) => {
      await openScreen(page, 'updates', 'screen-updates');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="update-row"]').length === 2, {
        timeout: 20000,
      });
      const heading = await page.$eval('[data-testid="screen-updates"] h1', (el) => el.textContent);
      assert.equal(heading, '2 updates ready');

      await page.click('[data-testid="update-all"]');
      await eventually(() => {
        const { installedPlugins } = readState(fixture.home);
        return installedPlugins[entry.id]?.installedVersion === entry.version &&
          installedPlugins[second.id]?.installedVersion === second.version;
      }, 'both records at the catalog version', 60000);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="update-row"]').length === 0, {
        timeout: 20000,
      });
      assert.equal(
        await page.$eval('[data-testid="screen-updates"] h1', (el) => el.textContent),
        '0 updates ready',
      );

      for (const { entry: e, asset } of releases) {
        const binary = path.join(fixture.plugins, `${e.moduleName}.plugin`, 'Contents', 'MacOS', e.moduleName);
        assert.ok(readFileSync(binary).equals(asset.binary), `${e.id} holds the released binary`);
      }
      // One download each, the second begun only after the first ended.
      assert.equal(hosts.log.length, 2, JSON.stringify(hosts.log));
      const [a, b] = [...hosts.log].sort((x, y) => x.start - y.start);
      assert.ok(a.end !== null && b.start >= a.end, JSON.stringify(hosts.log));
      const history = readState(fixture.home).installHistory.map((h) => h.pluginId).sort();
      assert.deepEqual(history, [entry.id, second.id].sort());
    });
  });
});
