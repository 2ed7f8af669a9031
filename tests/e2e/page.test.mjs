import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, readState, settingsFor, writeState } from './appstate.mjs';
import { eventually, launchApp, makeHome, openScreen, removeHome } from './harness.mjs';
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
      // A new document shows what is on disk when it loads: a record written
      // meanwhile is listed after a reload.
      const entry = catalogEntry('move-transition');
      const state = readState(home);
      state.installedPlugins[entry.id] = installRecord(entry, path.join(home, 'plugins'), entry.version);
      writeState(home, state);
      await page.reload();
      await page.waitForSelector(`[data-testid="installed-row"][data-plugin-id="${entry.id}"]`, visible);
    } finally {
      await app.stop();
      removeHome(home);
    }
  });

  test('a plugin opened far down the catalog starts at its top and Back returns to its card; a grid meta line is whole', async () => {
    const home = makeHome();
    const apps = path.join(home, 'Applications');
    const bundle = makeObsBundle(apps, '31.0.1');
    writeState(home, { settings: settingsFor(bundle), installedPlugins: {}, installHistory: [] });
    const app = await launchApp({ home, env: { KESTROVA_APPLICATIONS_ROOT: apps } });
    try {
      const { page } = app;
      const content = '[data-testid="frame-content"]';
      const scrolledTo = (top) =>
        page.waitForFunction((sel, want) => document.querySelector(sel).scrollTop === want, { timeout: 10000 }, content, top);
      // The card under the middle of the content area, once the list has drawn it.
      const middleCard = async (want = null) => {
        let id = null;
        for (let i = 0; i < 50 && (id === null || (want !== null && id !== want)); i += 1) {
          if (i > 0) await new Promise((resolve) => setTimeout(resolve, 100));
          id = await page.$eval(content, (el) => {
            const box = el.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return hit?.closest('[data-testid="catalog-item"]')?.getAttribute('data-plugin-id') ?? null;
          });
        }
        return id;
      };

      await openScreen(page, 'plugins', 'catalog-page');
      await page.click('[data-chip="All"]');
      await page.waitForSelector('[data-testid="catalog-item"]', visible);
      await page.$eval(content, (el) => {
        el.scrollTop = 4000;
      });
      await scrolledTo(4000);
      const picked = await middleCard();
      assert.ok(picked, 'a card in the middle of the scrolled list');
      await page.click(`[data-testid="catalog-item"][data-plugin-id="${picked}"] h2`);

      // The detail page starts at its top: its title and its actions are in view.
      await page.waitForSelector(`[data-testid="plugin-detail"][data-plugin-id="${picked}"]`, visible);
      const opened = await page.$eval(content, (el) => {
        const box = el.getBoundingClientRect();
        const inView = (node) => {
          const r = node.getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom;
        };
        return {
          scrollTop: el.scrollTop,
          title: inView(el.querySelector('[data-testid="detail-main"] h1')),
          action: inView(el.querySelector('[data-testid="view-source-page"]')),
        };
      });
      assert.deepEqual(opened, { scrollTop: 0, title: true, action: true });

      // Back: the list is where it was left, with the same card in the middle.
      const [back] = await page.$x("//*[@data-testid='frame-header']//button[normalize-space(.)='Back']");
      await back.click();
      await page.waitForSelector('[data-testid="catalog-page"]', visible);
      await scrolledTo(4000);
      assert.equal(await middleCard(picked), picked);

      // A long meta line on a grid card wraps instead of being cut.
      const streamfx = catalogEntry('streamfx');
      await page.click('[role="group"][aria-label="View mode"] button:nth-child(2)');
      await page.type('[data-testid="catalog-search"]', 'streamfx');
      const meta = `[data-testid="catalog-results"][data-view-mode="grid"] [data-plugin-id="streamfx"] [data-testid="catalog-item-meta"]`;
      await page.waitForSelector(meta, visible);
      const line = await page.$eval(meta, (el) => ({
        text: el.textContent,
        cut: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight + 1,
        lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
      }));
      assert.equal(line.text, `${streamfx.author} • v${streamfx.version} • Windows, macOS, Linux`);
      assert.equal(line.cut, false);
      assert.ok(line.lines >= 1, JSON.stringify(line));
    } finally {
      await app.stop();
      removeHome(home);
    }
  });
});
