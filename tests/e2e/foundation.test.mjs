import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, removeHome } from './harness.mjs';

describe('the program shows its page and answers the command table', () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await launchApp({ home });
  });

  after(async () => {
    if (app) await app.stop();
    removeHome(home);
  });

  test('the page comes from the asset table and calls bootstrap through the bridge', async () => {
    const { page } = app;
    await page.waitForSelector('[data-testid="boot-error"], [data-testid="bootstrap-ready"]', {
      timeout: 20000,
    });
    assert.equal(await page.title(), 'Kestrova');
    // The page took the reply of the bootstrap that the bridge asked for as
    // the document was created; there is none left to take.
    assert.equal(await page.evaluate(() => window.kestrova.takeStartupBootstrap()), undefined);
    assert.equal(await page.evaluate(() => window.kestrova.startupBootstrapSettled()), false);
    // Likewise the first update check that the bridge asked for once that
    // bootstrap had succeeded.
    assert.equal(await page.evaluate(() => window.kestrova.takeStartupUpdateCheck()), undefined);
    assert.equal(await page.evaluate(() => window.kestrova.startupUpdateCheckSettled()), false);
    const sources = await page.evaluate(() => ({
      script: document.querySelector('script[type="module"]')?.src,
      style: document.querySelector('link[rel="stylesheet"]')?.href,
      href: location.href,
    }));
    assert.equal(sources.href, 'kestrova://app/index.html');
    assert.match(sources.script, /^kestrova:\/\/app\/assets\/index-[\w-]{8}\.js$/);
    assert.match(sources.style, /^kestrova:\/\/app\/assets\/index-[\w-]{8}\.css$/);
  });

  test('names outside the table and bad arguments are rejected with their texts', async () => {
    const cases = [
      ['Bootstrap', {}, 'Command Bootstrap not found'],
      ['launch_rocket', {}, 'Command launch_rocket not found'],
      ['save_obs_path', {}, 'command save_obs_path missing required key path'],
      [
        'uninstall_plugin',
        { pluginId: 7 },
        'invalid args `pluginId` for command `uninstall_plugin`: invalid type: integer `7`, expected a string',
      ],
    ];
    for (const [command, args, text] of cases) {
      const reply = await app.invoke(command, args);
      assert.deepEqual(reply, { ok: false, error: text }, command);
    }
  });

  test('a path that is not in the asset table is not found', async () => {
    const { page } = app;
    const load = (path) =>
      page.evaluate(
        (p) =>
          new Promise((resolve) => {
            const xhr = new XMLHttpRequest();
            xhr.onload = () => resolve(xhr.status);
            xhr.onerror = () => resolve('not found');
            xhr.open('GET', p);
            xhr.send();
          }),
        path,
      );
    assert.equal(await load('/favicon.svg'), 200);
    assert.equal(await load('/missing/page.js'), 'not found');
    assert.equal(await load('/'), 'not found');
    // What the engine reports for it: the file is not found.
    const failed = new Promise((resolve) =>
      page.once('requestfailed', (req) => resolve(req.failure()?.errorText)),
    );
    await page.evaluate(() => {
      const img = document.createElement('img');
      img.src = '/no-such-image.svg';
      document.body.appendChild(img);
    });
    assert.equal(await failed, 'net::ERR_FILE_NOT_FOUND');
  });

  test('the view stays on the application and opens no new windows', async () => {
    const { page, browser } = app;
    await page.evaluate(() => {
      window.open('https://example.invalid/popup');
      location.href = 'https://example.invalid/elsewhere';
    });
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(await page.evaluate(() => location.href), 'kestrova://app/index.html');
    const urls = browser.targets().map((t) => t.url());
    assert.ok(!urls.some((u) => u.includes('example.invalid')), urls.join(', '));
  });
});

describe('web storage', () => {
  test('local storage written by the page survives a restart', async () => {
    const home = makeHome();
    try {
      let app = await launchApp({ home });
      await app.page.waitForSelector('#root > *', { timeout: 20000 });
      await app.page.evaluate(() => localStorage.setItem('kestrova.e2e-probe', 'kept'));
      const first = await app.stop();
      assert.equal(first.code, 0, 'SIGTERM ends the program cleanly');

      app = await launchApp({ home });
      try {
        await app.page.waitForSelector('#root > *', { timeout: 20000 });
        assert.equal(await app.page.evaluate(() => localStorage.getItem('kestrova.e2e-probe')), 'kept');
      } finally {
        await app.stop();
      }
    } finally {
      removeHome(home);
    }
  });
});
