// The self-update through the app update dialog of the real program, against
// a fake update service. Bundles are signed with the test key of fixtures/,
// which only bin/kestrova-test-update-key trusts; the shipped program must
// refuse them. The restart replaces and starts only a bundle inside the
// temporary HOME.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, linkSync, readFileSync, readdirSync, realpathSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { eventually, freePort, launchApp, makeHome, programPath, removeHome, repoRoot, sleep, testKeyProgramPath } from './harness.mjs';
import {
  BUNDLE_PATH,
  RELAUNCH_RECORD,
  feedReply,
  makeBundleFolder,
  makeUpdateArchive,
  signWithTestKey,
  startUpdateService,
  unreachableService,
} from './updateservice.mjs';

const visible = { visible: true, timeout: 20000 };
const CURRENT = '1.1.5';
const LATEST = '1.2.0';
const DIALOG = '[data-testid="app-update-dialog"]';

// Gives the window the focus a window manager gives a window it shows. The
// page checks for updates whenever the window gains focus and hides the
// dialog while it checks, so this waits for the dialog to go and come back
// in `dialogStatus` before the test clicks anything.
async function focusWindow(page, dialogStatus) {
  if (!(await page.evaluate(() => document.hasFocus()))) {
    await page.evaluate((selector) => {
      window.__dialogLeft = false;
      new MutationObserver((_, observer) => {
        if (document.querySelector(selector)) return;
        window.__dialogLeft = true;
        observer.disconnect();
      }).observe(document.body, { subtree: true, childList: true });
    }, DIALOG);
    await page.bringToFront();
    await page.waitForFunction(() => document.hasFocus() && window.__dialogLeft, { timeout: 10000 });
  }
  await page.waitForSelector(`${DIALOG}[data-status="${dialogStatus}"]`, visible);
}

// Starts the program in `home` (a fresh one unless given) with its updates
// from `service` and runs `body` with it; with `status`, only once the dialog
// shows that status and the window has the focus. Afterwards the program
// stops, the service closes and the home is removed, whatever happened.
async function withUpdatingApp(service, { home = makeHome(), program = testKeyProgramPath, args = [], status = null }, body) {
  let app;
  try {
    app = await launchApp({ home, program, args, env: { KESTROVA_UPDATE_BASE_URL: service.url } });
    if (status) {
      await app.page.waitForSelector(`${DIALOG}[data-status="${status}"]`, visible);
      await focusWindow(app.page, status);
    }
    await body(app);
  } finally {
    if (app) await app.stop();
    await service.close();
    removeHome(home);
  }
}

// The dialog's buttons that lie outside the window, by their text.
function buttonsOutOfView(page) {
  return page.evaluate((selector) => {
    const out = [];
    for (const button of document.querySelectorAll(`${selector} button`)) {
      const r = button.getBoundingClientRect();
      if (r.top < 0 || r.bottom > window.innerHeight || r.left < 0 || r.right > window.innerWidth) out.push(button.textContent.trim());
    }
    return out;
  }, DIALOG);
}

function dialogButton(page, text) {
  return page.waitForSelector(`xpath///*[@data-testid='app-update-dialog']//button[normalize-space(.)=${JSON.stringify(text)}]`, visible);
}

// What the dialog shows: status, texts and buttons.
function readDialog(page) {
  return page.$eval(DIALOG, (d) => ({
    status: d.dataset.status,
    label: d.querySelector('p').textContent,
    title: d.querySelector('h2').textContent,
    message: d.querySelector('[data-testid="app-update-message"]')?.textContent ?? null,
    info: d.querySelector('[data-testid="app-update-info"] p').textContent,
    notes: d.querySelector('[data-testid="app-update-notes"]')?.textContent ?? null,
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()),
  }));
}

// From here on the page keeps every distinct state of the dialog (status,
// title, progress text, buttons) in window.__dialogStates and every
// "app-update-progress" payload in window.__progressEvents.
function recordDialog(page) {
  return page.evaluate(async () => {
    window.__dialogStates = [];
    window.__progressEvents = [];
    await window.kestrova.listen('app-update-progress', (e) => window.__progressEvents.push(e.payload));
    const note = () => {
      const d = document.querySelector('[data-testid="app-update-dialog"]');
      const state = d
        ? {
            status: d.dataset.status,
            label: d.querySelector('p').textContent,
            title: d.querySelector('h2').textContent,
            progress: d.querySelector('[data-testid="app-update-progress"] span:nth-of-type(2)')?.textContent ?? null,
            buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()),
          }
        : null;
      const text = JSON.stringify(state);
      if (JSON.stringify(window.__dialogStates.at(-1)) !== text) window.__dialogStates.push(state);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    note();
  });
}

const recorded = (page) => page.evaluate(() => ({ states: window.__dialogStates, events: window.__progressEvents }));

// The progress events of one whole download of `length` bytes.
function assertDownloadEvents(events, length) {
  assert.deepEqual(events[0], {
    stage: 'started',
    downloadedBytes: 0,
    totalBytes: null,
    progressPercent: null,
    message: 'Downloading update...',
  });
  assert.deepEqual(events.at(-1), {
    stage: 'finished',
    downloadedBytes: 0,
    totalBytes: null,
    progressPercent: null,
    message: 'Update download complete.',
  });
  const progress = events.slice(1, -1);
  assert.ok(progress.length > 1, `several progress events: ${JSON.stringify(progress)}`);
  let previous = 0;
  for (const e of progress) {
    assert.equal(e.stage, 'progress');
    assert.equal(e.totalBytes, length);
    assert.ok(e.downloadedBytes > previous, 'the received count grows');
    assert.equal(e.progressPercent, (e.downloadedBytes / length) * 100);
    previous = e.downloadedBytes;
  }
  assert.equal(previous, length);
}

// The service saw update checks (the page's own and the one each download
// begins with), then the manifest and the archive of one download.
function assertDownloadRequests(requests) {
  const at = requests.findIndex((r) => r.url.startsWith('/api/update/'));
  assert.ok(at > 0, JSON.stringify(requests.map((r) => r.url)));
  for (const check of requests.slice(0, at)) {
    assert.equal(check.url, `/api/update?currentVersion=${CURRENT}&target=macos&arch=aarch64&bundleType=app&channel=stable`);
  }
  const [manifest, bundle, ...rest] = requests.slice(at);
  assert.equal(manifest.url, `/api/update/macos/aarch64/app/${CURRENT}?channel=stable`);
  assert.equal(manifest.headers.accept, 'application/json');
  assert.equal(bundle.url, BUNDLE_PATH);
  assert.equal(bundle.headers.accept, 'application/octet-stream');
  assert.equal(bundle.headers['user-agent'], `kestrova-updater/${CURRENT}`);
  assert.deepEqual(rest, []);
}

// Ends a process this test did not start itself: SIGTERM, then SIGKILL when
// it is still there after 15 s.
async function endProcess(pid) {
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (!alive()) return;
  process.kill(pid, 'SIGTERM');
  for (const deadline = Date.now() + 15000; alive() && Date.now() < deadline; ) await sleep(100);
  if (alive()) process.kill(pid, 'SIGKILL');
}

// Copies the executable into place: a hard link where the file system allows it.
function placeProgram(source, target) {
  try {
    linkSync(source, target);
  } catch {
    copyFileSync(source, target);
  }
}

describe('the app update dialog against a fake update service', () => {
  let work;
  let archive;
  let signature;

  before(() => {
    work = makeHome('kestrova-e2e-update-');
    archive = makeUpdateArchive(work, LATEST);
    signature = signWithTestKey(archive.file);
  });

  after(() => removeHome(work));

  const serviceOffering = (options = {}) =>
    startUpdateService({ feed: [200, feedReply(LATEST)], version: LATEST, archive: archive.bytes, signature, ...options });

  test('the offered build downloads with progress up to "Restart to finish updating"; outside an app bundle the restart is refused', async () => {
    // The download waits after its first piece until the dialog shows a
    // partial percentage.
    const service = await serviceOffering({ held: true });
    const home = makeHome();
    await withUpdatingApp(service, { home, status: 'update-available' }, async (app) => {
      const { page } = app;
      // An available update is optional: it can be put off.
      assert.deepEqual(await readDialog(page), {
        status: 'update-available',
        label: 'Update available',
        title: 'A newer app build is ready',
        message: 'A newer build is available.',
        info: `v${CURRENT} → v${LATEST}`,
        notes: feedReply(LATEST).releaseNotes,
        buttons: ['Remind me later', 'Update'],
      });

      await recordDialog(page);
      await (await dialogButton(page, 'Update')).click();
      await page.waitForFunction(
        () => window.__dialogStates.some((s) => {
          const shown = /^(\d+)%$/.exec(s?.progress ?? '');
          return s?.status === 'downloading' && shown && Number(shown[1]) > 0 && Number(shown[1]) < 100;
        }),
        { timeout: 20000 },
      );
      service.release();
      await page.waitForSelector(`${DIALOG}[data-status="failed"]`, visible);

      const { states, events } = await recorded(page);
      assertDownloadEvents(events, archive.bytes.length);
      assertDownloadRequests(service.requests);

      const statuses = states.map((s) => s?.status).filter((s, i, all) => s !== all[i - 1]);
      assert.deepEqual(statuses, ['update-available', 'downloading', 'ready-to-restart', 'failed']);
      const downloading = states.filter((s) => s.status === 'downloading');
      assert.ok(
        downloading.every((s) => s.buttons.join() === 'Cancel download,Downloading update...'),
        JSON.stringify(downloading),
      );
      assert.ok(downloading.every((s) => s.label === 'Update available'), JSON.stringify(downloading));
      const percents = downloading.map((s) => s.progress).filter((p) => /^\d+%$/.test(p)).map((p) => Number.parseInt(p, 10));
      assert.ok(percents.some((p) => p > 0 && p < 100), `a partial percentage was shown: ${JSON.stringify(downloading)}`);
      const ready = states.filter((s) => s.status === 'ready-to-restart');
      assert.ok(ready.length > 0);
      for (const s of ready) assert.equal(s.title, 'Restart to finish updating');
      assert.ok(
        ready.some((s) => s.buttons.join() === 'Restart to finish updating'),
        `the restart button was offered: ${JSON.stringify(ready)}`,
      );

      // The page went on to the restart at once; this program lives in no
      // app bundle, so nothing was replaced and the failed form says why.
      const exe = realpathSync(testKeyProgramPath);
      const failed = await readDialog(page);
      assert.equal(
        failed.message,
        `Could not resolve the installed app bundle path from ${exe}: ${path.dirname(exe)} is not an application bundle (a folder whose name ends in .app)`,
      );
      assert.deepEqual(failed.buttons, ['Dismiss', 'Retry']);
      assert.equal(failed.label, 'Update failed');
      assert.equal(failed.title, 'The app update could not go on');
      assert.ok(existsSync(exe));
      assert.equal(app.proc.exitCode, null, 'the program keeps running');

      // The failure is told in a toast as well, placed where it covers none
      // of the dialog's buttons, so they can be used at once.
      const toast = await page.waitForSelector('[data-sonner-toast]', visible);
      assert.ok((await toast.evaluate((el) => el.textContent)).includes(failed.message));
      const overlaps = await page.evaluate((selector) => {
        const box = (el) => el.getBoundingClientRect();
        const toastBox = box(document.querySelector('[data-sonner-toast]'));
        return [...document.querySelectorAll(`${selector} button`)]
          .map((button) => [button.textContent.trim(), box(button)])
          .filter(([, b]) => b.left < toastBox.right && toastBox.left < b.right && b.top < toastBox.bottom && toastBox.top < b.bottom)
          .map(([name]) => name);
      }, DIALOG);
      assert.deepEqual(overlaps, [], 'the toast covers no button of the dialog');

      await (await dialogButton(page, 'Dismiss')).click();
      await page.waitForSelector(DIALOG, { hidden: true, timeout: 10000 });
      assert.equal(existsSync(path.join(home, RELAUNCH_RECORD)), false, 'nothing was started');
    });
  });

  test('a required update keeps the required form while it downloads; an optional one can be put off', async () => {
    const service = await serviceOffering({
      held: true,
      feed: [200, feedReply(LATEST, { minimumSupportedVersion: LATEST, status: 'update-required', message: null })],
    });
    await withUpdatingApp(service, { status: 'update-required' }, async (app) => {
      const { page } = app;
      const shown = await readDialog(page);
      assert.equal(shown.label, 'Update required');
      assert.equal(shown.title, 'This app build needs an update');
      assert.equal(shown.message, 'Update required before you can keep using this build.');
      assert.deepEqual(shown.buttons, ['Update']);

      await recordDialog(page);
      await (await dialogButton(page, 'Update')).click();
      await page.waitForFunction(() => window.__dialogStates.some((s) => s?.status === 'downloading' && s.progress !== null), {
        timeout: 20000,
      });
      service.release();
      await page.waitForSelector(`${DIALOG}[data-status="failed"]`, visible);
      const { states } = await recorded(page);
      const downloading = states.filter((s) => s?.status === 'downloading' || s?.status === 'ready-to-restart');
      assert.ok(downloading.length > 0);
      assert.ok(downloading.every((s) => s.label === 'Update required'), JSON.stringify(downloading));
      assert.equal((await readDialog(page)).label, 'Update failed');
    });

    // The same window with an optional update: "Remind me later" puts it
    // away, and the checks that follow (one each time the window gains the
    // focus) do not bring that version back.
    const optional = await serviceOffering();
    await withUpdatingApp(optional, { status: 'update-available' }, async ({ page }) => {
      await (await dialogButton(page, 'Remind me later')).click();
      await page.waitForSelector(DIALOG, { hidden: true, timeout: 10000 });
      const checks = optional.requests.filter((r) => r.url.startsWith('/api/update?')).length;
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await eventually(() => optional.requests.filter((r) => r.url.startsWith('/api/update?')).length > checks, 'the page checked again');
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await page.$(DIALOG), null, 'the put-off update stays away');
      assert.ok(!optional.requests.some((r) => r.url === BUNDLE_PATH), 'nothing was downloaded');
    });
  });

  test('an older build offered as required by a compromised service is no update', async () => {
    const older = makeUpdateArchive(work, '1.0.0');
    const service = await startUpdateService({
      feed: [200, feedReply('1.0.0', { minimumSupportedVersion: '9.0.0', status: 'update-required' })],
      version: '9.9.9',
      archive: older.bytes,
      signature: signWithTestKey(older.file),
    });
    await withUpdatingApp(service, {}, async ({ page }) => {
      await eventually(() => service.requests.some((r) => r.url.startsWith('/api/update?')), 'the page checked for updates');
      const reply = await page.evaluate(() => window.kestrova.invoke('download_app_update'));
      assert.equal(reply.status, 'no-update');
      assert.equal(
        reply.message,
        `The update service offers version 1.0.0, which is not newer than this build (${CURRENT}). Nothing will be downloaded or installed.`,
      );
      await page.waitForSelector('[data-testid="setup-screen"]', visible);
      assert.equal(await page.$(DIALOG), null, 'no dialog offers the older build');
      assert.deepEqual(
        service.requests.filter((r) => !r.url.startsWith('/api/update?')),
        [],
        'neither the manifest nor the bundle was asked for',
      );
    });
  });

  test('"Cancel download" stops a stalled download at once and gives the window back', async () => {
    // The archive stops after its first piece and never goes on.
    const service = await serviceOffering({ held: true });
    await withUpdatingApp(service, { status: 'update-available' }, async (app) => {
      const { page } = app;
      await (await dialogButton(page, 'Update')).click();
      await page.waitForSelector(`${DIALOG}[data-status="downloading"]`, visible);
      const started = Date.now();
      await (await dialogButton(page, 'Cancel download')).click();
      await page.waitForSelector(DIALOG, { hidden: true, timeout: 5000 });
      assert.ok(Date.now() - started < 3000, `the dialog went away ${Date.now() - started} ms after the click`);
      // Nothing downloaded is kept: the restart finds no update.
      const install = await page.evaluate(() =>
        window.kestrova.invoke('install_app_update', {}).then(
          () => 'installed',
          (error) => String(error),
        ),
      );
      assert.notEqual(install, 'installed');
      assert.equal(app.proc.exitCode, null, 'the program keeps running');
    });
  });

  test('the restart replaces the app bundle in a temporary folder and starts the new build', async () => {
    const service = await serviceOffering();
    const home = makeHome();
    const apps = path.join(home, 'Applications');
    const bundle = path.join(apps, 'Kestrova.app');
    const exe = makeBundleFolder(apps, CURRENT);
    placeProgram(testKeyProgramPath, exe);
    const original = statSync(testKeyProgramPath);
    // Arguments of its own and one that Qt takes for itself: the new build
    // gets them all, as the program was started with them.
    const args = ['--kestrova-e2e', 'two words', '-style', 'Fusion'];
    await withUpdatingApp(service, { home, program: exe, args, status: 'update-available' }, async (app) => {
      await (await dialogButton(app.page, 'Update')).click();

      let timer;
      const ended = await Promise.race([app.exited, new Promise((resolve) => (timer = setTimeout(resolve, 30000, null)))]);
      clearTimeout(timer);
      assert.deepEqual(ended, { code: 0, signal: null }, `the program ended by itself\n${app.output.stderr}`);
      assertDownloadRequests(service.requests);

      // The bundle is the offered build now, and its executable was started
      // (with this process's environment, so under the temporary HOME).
      assert.match(readFileSync(path.join(bundle, 'Contents', 'Info.plist'), 'utf8'), new RegExp(`<string>${LATEST}</string>`));
      assert.equal(readFileSync(path.join(bundle, 'Contents', 'Resources', 'marker.txt'), 'utf8'), archive.marker);
      const record = path.join(home, RELAUNCH_RECORD);
      await eventually(() => existsSync(record) && readFileSync(record, 'utf8').endsWith('\n'), 'the new build started');
      assert.equal(readFileSync(record, 'utf8'), [exe, ...args].map((line) => `${line}\n`).join(''));
      // No staging folder or old bundle is left beside it, and the built
      // program it was linked from is as it was.
      assert.deepEqual(readdirSync(apps), ['Kestrova.app']);
      const now = statSync(testKeyProgramPath);
      assert.equal(now.size, original.size);
      assert.equal(now.mtimeMs, original.mtimeMs);
    });
  });

  test('the new build started by the restart runs as the one copy, under the same HOME', async () => {
    // The new build records its process id and runs the real program with
    // a debugging port of its own, while the old one is still on its way out.
    const port = await freePort();
    const relaunchWork = makeHome('kestrova-e2e-relaunch-');
    const home = makeHome();
    const pidFile = path.join(home, 'relaunched.pid');
    const script = [
      '#!/bin/sh',
      `echo $$ > "$HOME/relaunched.pid"`,
      `QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:${port} exec ${JSON.stringify(realpathSync(testKeyProgramPath))} "$@"`,
      '',
    ].join('\n');
    const real = makeUpdateArchive(relaunchWork, LATEST, 64 * 1024, script);
    const service = await startUpdateService({
      feed: [200, feedReply(LATEST)],
      version: LATEST,
      archive: real.bytes,
      signature: signWithTestKey(real.file),
    });
    const exe = makeBundleFolder(path.join(home, 'Applications'), CURRENT);
    placeProgram(testKeyProgramPath, exe);
    try {
      await withUpdatingApp(service, { home, program: exe, status: 'update-available' }, async (app) => {
        // The new build goes before its home does.
        let relaunched = null;
        let browser = null;
        try {
          await (await dialogButton(app.page, 'Update')).click();
          let timer;
          const ended = await Promise.race([app.exited, new Promise((resolve) => (timer = setTimeout(resolve, 30000, null)))]);
          clearTimeout(timer);
          assert.deepEqual(ended, { code: 0, signal: null }, `the old build ended by itself\n${app.output.stderr}`);

          await eventually(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').endsWith('\n'), 'the new build started');
          relaunched = Number(readFileSync(pidFile, 'utf8'));
          // It did not hand over to the old build on its way out: it runs and
          // shows the page.
          for (const deadline = Date.now() + 30000; ; await sleep(100)) {
            if (await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.ok, () => false)) break;
            assert.ok(Date.now() < deadline, 'the new build opened its debugging port');
          }
          browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
          const target = await browser.waitForTarget((t) => t.url().startsWith('kestrova://app/'), { timeout: 30000 });
          const newPage = await target.page();
          await newPage.waitForSelector('#root > *', { timeout: 20000 });
          const reply = await newPage.evaluate(() => window.kestrova.invoke('bootstrap').then((b) => b.currentVersion));
          assert.equal(typeof reply, 'string');
          assert.doesNotThrow(() => process.kill(relaunched, 0), 'the new build keeps running');
        } finally {
          if (browser) browser.disconnect();
          if (relaunched) await endProcess(relaunched);
        }
      });
    } finally {
      removeHome(relaunchWork);
    }
  });

  const failedChecks = [
    {
      name: 'the feed answers with a server error',
      start: () => startUpdateService({ feed: [500, 'The update service is down for maintenance.'] }),
      message: () => /^Update metadata request failed with status 500 Internal Server Error\. The update service is down for maintenance\.$/,
    },
    {
      // A proxy's error page of a quarter of a megabyte: one short line of it.
      name: 'a proxy answers with a huge error page',
      start: () =>
        startUpdateService({
          feed: [502, `<html><head><title>Bad Gateway</title></head><body>${'w'.repeat(232000)}</body></html>`],
        }),
      message: () => new RegExp(`^Update metadata request failed with status 502 Bad Gateway\\. Bad Gateway w{150,200}…$`),
    },
    {
      name: 'the service cannot be reached',
      start: unreachableService,
      message: (url) => new RegExp(`^Network error: Failed to connect to 127\\.0\\.0\\.1 port ${new URL(url).port} `),
    },
  ];

  test('a very long message scrolls inside the dialog and leaves its buttons in the window', async () => {
    const message = `${'A long word from the update service. '.repeat(800)}The end.`;
    const service = await startUpdateService({ feed: [200, feedReply(LATEST, { message })], version: LATEST, archive: archive.bytes, signature });
    await withUpdatingApp(service, { status: 'update-available' }, async (app) => {
      const { page } = app;
      assert.deepEqual(await buttonsOutOfView(page), [], 'every button of the dialog is in the window');
      const scrolls = await page.$eval('[data-testid="app-update-body"]', (el) => el.scrollHeight > el.clientHeight);
      assert.ok(scrolls, 'the body scrolls');
    });
  });

  for (const c of failedChecks) {
    test(`the failed form when ${c.name} can be dismissed`, async () => {
      const service = await c.start();
      await withUpdatingApp(service, { program: programPath, status: 'failed' }, async (app) => {
        const { page } = app;
        const shown = await readDialog(page);
        assert.match(shown.message, c.message(service.url));
        assert.equal(shown.label, 'Update failed');
        assert.equal(shown.title, 'The app update could not go on');
        assert.equal(shown.info, `v${CURRENT}`);
        assert.deepEqual(shown.buttons, ['Dismiss', 'Retry']);
        assert.deepEqual(await buttonsOutOfView(page), [], 'every button of the dialog is in the window');
        if (service.requests) {
          assert.ok(service.requests.length > 0);
          assert.ok(service.requests.every((r) => r.url.startsWith('/api/update?')), 'only the feed was asked');
        }

        await (await dialogButton(page, 'Dismiss')).click();
        await page.waitForSelector(DIALOG, { hidden: true, timeout: 10000 });
        await page.waitForSelector('[data-testid="setup-screen"]', visible);
      });
    });
  }

  test('the shipped program holds only the release key and refuses a bundle signed with the test key', async () => {
    const keyText = (...parts) => readFileSync(path.join(repoRoot, ...parts), 'utf8').trim();
    const releaseKey = keyText('config', 'updater.pub.key');
    const testKey = keyText('tests', 'e2e', 'fixtures', 'updater-test.pub.key');
    const shipped = readFileSync(programPath);
    assert.ok(shipped.includes(releaseKey), 'the shipped program holds the release key');
    assert.equal(shipped.includes(testKey), false, 'the shipped program does not hold the test key');
    const testProgram = readFileSync(testKeyProgramPath);
    assert.ok(testProgram.includes(testKey));
    assert.equal(testProgram.includes(releaseKey), false);

    const service = await serviceOffering();
    await withUpdatingApp(service, { program: programPath, status: 'update-available' }, async (app) => {
      const { page } = app;
      await recordDialog(page);
      await (await dialogButton(page, 'Update')).click();
      await page.waitForSelector(`${DIALOG}[data-status="failed"]`, visible);
      const { events } = await recorded(page);
      assertDownloadEvents(events, archive.bytes.length);
      assertDownloadRequests(service.requests);
      const failed = await readDialog(page);
      assert.match(failed.message, /^The signature of the downloaded update could not be verified: /);
      // Nothing is kept for a restart.
      const cached = await app.invoke('get_cached_app_update_snapshot');
      assert.equal(cached.ok, true);
      assert.equal(cached.value.status, 'update-available');
      const install = await app.invoke('install_app_update');
      assert.deepEqual(install, { ok: false, error: 'No downloaded update is ready to install.' });
    });
  });
});
