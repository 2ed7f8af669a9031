// axe-core over every screen and dialog of the real window, in both themes:
// no serious or critical violation anywhere.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, settingsFor, writeState } from './appstate.mjs';
import { seriousViolations } from './axe.mjs';
import { buttonWithText, frameScreens, launchApp, makeHome, openScreen, removeHome, sleep } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';
import { startUpdateService } from './updateservice.mjs';

const visible = { visible: true, timeout: 20000 };

// A HOME with one current managed install, one outdated, and one add-on put
// into the OBS folders by hand (installed outside the app).
function preparedHome(theme) {
  const home = makeHome('kestrova-axe-');
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, '30.2.3');
  const plugins = path.join(obsSupportFolder(home), 'plugins');
  mkdirSync(plugins, { recursive: true });
  const current = catalogEntry('move-transition');
  const outdated = catalogEntry('advanced-scene-switcher');
  const byHand = catalogEntry('multiple-rtmp-output');
  for (const entry of [current, outdated, byHand]) writePluginBundle(plugins, entry.moduleName);
  const installedPlugins = {
    [current.id]: installRecord(current, plugins, current.version),
    [outdated.id]: installRecord(outdated, plugins, '1.0.0'),
  };
  writeState(home, { settings: settingsFor(bundle, { theme }), installedPlugins, installHistory: [] });
  return { home, current, env: { KESTROVA_APPLICATIONS_ROOT: apps } };
}


for (const theme of ['dark', 'light']) {
  describe(`accessibility of the real window, ${theme} theme`, () => {
    test('no serious or critical axe violation on any screen or dialog', async () => {
      const service = await startUpdateService({ feed: [500, 'The update service is down for maintenance.'] });
      const fixture = preparedHome(theme);
      const app = await launchApp({ home: fixture.home, env: { ...fixture.env, KESTROVA_UPDATE_BASE_URL: service.url } });
      const found = {};
      const check = async (name) => {
        const violations = await seriousViolations(app.page);
        if (violations.length > 0) found[name] = violations;
      };
      try {
        const { page } = app;
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, { timeout: 20000 }, theme);

        // The update dialog in its failed form, over the frame. Giving the
        // window the focus runs a check again, which hides the dialog a moment.
        const failedDialog = '[data-testid="app-update-dialog"][data-status="failed"]';
        await page.waitForSelector(failedDialog, visible);
        if (!(await page.evaluate(() => document.hasFocus()))) {
          await page.evaluate(() => {
            window.__dialogLeft = false;
            new MutationObserver((_, observer) => {
              if (document.querySelector('[data-testid="app-update-dialog"]')) return;
              window.__dialogLeft = true;
              observer.disconnect();
            }).observe(document.body, { subtree: true, childList: true });
          });
          await page.bringToFront();
          await page.waitForFunction(() => document.hasFocus() && window.__dialogLeft, { timeout: 10000 });
          await page.waitForSelector(failedDialog, visible);
        }
        await check('app update dialog');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid="app-update-dialog"]', { hidden: true, timeout: 10000 });

        for (const [route, testId] of frameScreens) {
          await openScreen(page, route, testId);
          await check(`/${route}`);
        }
        // A support message pasted past its limit is cut there, and the form says so.
        await openScreen(page, 'feedback', 'screen-feedback');
        await page.focus('[data-testid="screen-feedback"] textarea');
        await page.keyboard.sendCharacter('x'.repeat(10000));
        assert.equal(await page.$eval('[data-testid="screen-feedback"] textarea', (el) => el.value.length), 4000);
        const limit = await page.$$eval('[data-testid="support-field-limit"]', (els) => els.map((el) => el.textContent));
        assert.deepEqual(limit, ['', 'The message takes at most 4,000 characters; anything beyond that was not added.']);
        await check('/feedback at the message limit');

        await openScreen(page, 'plugins', 'catalog-page');
        // The search field shows where the focus is.
        const ring = async () =>
          page.$eval('[data-testid="catalog-search"]', (el) => getComputedStyle(el.closest('label')).boxShadow);
        const before = await ring();
        await page.focus('[data-testid="catalog-search"]');
        assert.notEqual(await ring(), before, 'the focused search field draws a ring');

        await (await buttonWithText(page, 'Grid', "//*[@data-testid='catalog-page']")).click();
        await page.waitForSelector('[data-testid="catalog-item"]', visible);
        // Off the switch, and after its colour transition: the check is of the page at rest.
        await page.mouse.move(0, 0);
        await sleep(400);
        await check('/plugins as a grid');
        // The state badge of the add-on installed by hand stays inside its pill and its card.
        await page.click('[data-chip="Installed"]');
        const byHand = '[data-testid="catalog-item"][data-state="installed-externally"] [data-testid="catalog-item-state"]';
        await page.waitForSelector(byHand, visible);
        const badge = await page.$eval(byHand, (el) => {
          const box = el.getBoundingClientRect();
          const card = el.closest('[data-testid="catalog-item"]').getBoundingClientRect();
          return { text: el.textContent, fits: el.scrollWidth <= el.clientWidth && box.right <= card.right && box.left >= card.left };
        });
        assert.deepEqual(badge, { text: 'Installed outside the app', fits: true });
        await (await buttonWithText(page, 'List', "//*[@data-testid='catalog-page']")).click();
        await page.click('[data-chip="Compatible"]');

        await openScreen(page, `plugin/${fixture.current.id}`, 'plugin-detail');
        await check('/plugin/:id');

        await page.click('[data-testid="palette-opener"]');
        await page.waitForSelector('[data-testid="command-palette"]', visible);
        await check('command palette');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid="command-palette"]', { hidden: true, timeout: 10000 });

        await openScreen(page, 'installed', 'screen-installed');
        const row = `//article[@data-testid='installed-row' and @data-plugin-id='${fixture.current.id}']`;
        await (await buttonWithText(page, 'Remove', row)).click();
        await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
        await check('confirmation dialog');
        await page.keyboard.press('Escape');
      } finally {
        await app.stop();
        await service.close();
        removeHome(fixture.home);
      }
      assert.deepEqual(found, {});
    });

    test('no serious or critical axe violation on the first-run setup screen', async () => {
      const home = makeHome('kestrova-axe-setup-');
      const apps = path.join(home, 'Applications');
      const bundle = makeObsBundle(apps, '30.2.3');
      writeState(home, { settings: settingsFor(bundle, { theme, setupCompleted: false }), installedPlugins: {}, installHistory: [] });
      const app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
      try {
        await app.page.waitForSelector('[data-testid="setup-screen"]', visible);
        await app.page.waitForFunction((t) => document.documentElement.dataset.theme === t, { timeout: 20000 }, theme);
        assert.deepEqual(await seriousViolations(app.page), []);
      } finally {
        await app.stop();
        removeHome(home);
      }
    });
  });
}
