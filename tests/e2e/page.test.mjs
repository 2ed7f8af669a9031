import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { readState } from './appstate.mjs';
import { eventually, launchApp, makeHome, removeHome } from './harness.mjs';
import { makeObsBundle } from './obs.mjs';

const visible = { visible: true, timeout: 20000 };

describe('the page in the real window', () => {
  test('first start: setup finds OBS, Continue opens the app, the theme switches and a deep link opens', async () => {
    const home = makeHome();
    const apps = path.join(home, 'Applications');
    const bundle = makeObsBundle(apps, '31.0.1');
    let app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
    try {
      const { page } = app;
      await page.waitForSelector('[data-testid="setup-screen"]', visible);
      const detected = await page.$eval('[data-testid="setup-obs-path"]', (el) => el.textContent);
      assert.ok(detected.includes(bundle), detected);

      const [continueButton] = await page.$x("//button[normalize-space(.)='Continue']");
      assert.ok(continueButton, 'a Continue button');
      await continueButton.click();
      await page.waitForSelector('[data-testid="app-frame"]', visible);
      await page.waitForSelector('[data-testid="screen-dashboard"]', visible);
      const saved = readState(home);
      assert.equal(saved.settings.obsPath, bundle);
      assert.equal(saved.settings.setupCompleted, true);

      // Theme: light from the settings page, applied to the document root.
      await page.evaluate(() => {
        location.hash = '#/settings';
      });
      await page.waitForSelector('[data-testid="settings-theme"]', visible);
      await page.click('[data-testid="settings-theme"] [data-theme-value="light"]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', { timeout: 10000 });
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, 'rgb(243, 244, 246)');
      await eventually(() => readState(home).settings.theme === 'light', 'the light theme saved', 10000);
    } finally {
      await app.stop();
    }

    // After a restart the theme is kept and a deep link opens its screen.
    app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
    try {
      const { page } = app;
      await page.waitForSelector('[data-testid="app-frame"]', visible);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      // Loading the page afresh with a fragment opens that screen directly.
      await page.goto('kestrova://app/index.html#/installed');
      await page.waitForSelector('[data-testid="screen-installed"]', visible);
    } finally {
      await app.stop();
      removeHome(home);
    }
  });
});
