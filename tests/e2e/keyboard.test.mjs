// The page by keyboard in the real window: shortcuts spare what the user
// types, and the dialogs take the focus, keep it, shut out the page behind
// them and give the focus back when they close.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, settingsFor, writeState } from './appstate.mjs';
import { launchApp, makeHome, openScreen, removeHome, sleep } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';
import { startUpdateService } from './updateservice.mjs';

const visible = { visible: true, timeout: 20000 };

// A HOME with OBS set up and, for each of `tracked`, a managed install on disk.
function preparedHome(tracked = []) {
  const home = makeHome('kestrova-keys-');
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, '30.2.3');
  const plugins = path.join(obsSupportFolder(home), 'plugins');
  mkdirSync(plugins, { recursive: true });
  const installedPlugins = {};
  for (const id of tracked) {
    const entry = catalogEntry(id);
    writePluginBundle(plugins, entry.moduleName);
    installedPlugins[id] = installRecord(entry, plugins, entry.version);
  }
  writeState(home, { settings: settingsFor(bundle), installedPlugins, installHistory: [] });
  return { home, env: { KESTROVA_APPLICATIONS_ROOT: apps } };
}

async function withApp(tracked, body, env = {}) {
  const fixture = preparedHome(tracked);
  const app = await launchApp({ home: fixture.home, env: { ...fixture.env, ...env } });
  try {
    await app.page.waitForSelector('[data-testid="app-frame"]', visible);
    await body(app.page);
  } finally {
    await app.stop();
    removeHome(fixture.home);
  }
}

// Where the focus is: the focused element's tag and text, and the overlay holding it.
function focusInfo(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    const overlay = active?.closest('[data-testid="confirm-dialog"], [data-testid="command-palette"], [data-testid="install-panel"]');
    return {
      tag: active?.tagName.toLowerCase() ?? null,
      text: (active?.getAttribute('aria-label') || active?.textContent || '').trim(),
      overlay: overlay?.dataset.testid ?? null,
    };
  });
}

async function chord(page, modifier, code) {
  await page.keyboard.down(modifier);
  await page.keyboard.press(code);
  await page.keyboard.up(modifier);
}

const hash = (page) => page.evaluate(() => location.hash);

describe('the page by keyboard', () => {
  test('Alt+digit while typing stays on the support form, and the draft outlives a visit elsewhere', async () => {
    await withApp([], async (page) => {
      await openScreen(page, 'feedback', 'screen-feedback');
      await page.type('[data-testid="screen-feedback"] input[type="email"]', 'jane@example.com');
      await page.type('[data-testid="screen-feedback"] textarea', 'The catalog hangs when');
      await chord(page, 'Alt', 'Digit3');
      await sleep(300);
      assert.equal(await hash(page), '#/feedback');
      assert.ok(await page.$('[data-testid="screen-feedback"]'));

      // Away by the sidebar, and back.
      await page.click('[data-testid="sidebar"] a[href="#/installed"]');
      await page.waitForSelector('[data-testid="screen-installed"]', visible);
      await page.click('[data-testid="sidebar"] a[href="#/feedback"]');
      await page.waitForSelector('[data-testid="screen-feedback"]', visible);
      assert.equal(await page.$eval('input[type="email"]', (el) => el.value), 'jane@example.com');
      assert.equal(await page.$eval('textarea', (el) => el.value), 'The catalog hangs when');

      // Outside a field the shortcut works.
      await page.click('[data-testid="screen-feedback"] h1');
      await chord(page, 'Alt', 'Digit3');
      await page.waitForSelector('[data-testid="screen-installed"]', visible);
    });
  });

  test('the confirmation dialog holds the focus, covers the window, closes on Escape and refocuses its opener', async () => {
    const entry = catalogEntry('move-transition');
    await withApp([entry.id], async (page) => {
      await openScreen(page, 'installed', 'screen-installed');
      const remove = await page.waitForSelector(
        `xpath///article[@data-testid='installed-row' and @data-plugin-id='${entry.id}']//button[normalize-space(.)='Remove']`,
        visible,
      );
      await remove.click();
      await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
      assert.deepEqual(await focusInfo(page), { tag: 'button', text: 'Keep plugin', overlay: 'confirm-dialog' });

      for (let i = 0; i < 5; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal((await focusInfo(page)).overlay, 'confirm-dialog', `Tab ${i + 1} stays in the dialog`);
      }
      await chord(page, 'Shift', 'Tab');
      assert.equal((await focusInfo(page)).overlay, 'confirm-dialog');

      // The layer covers the window from its top edge: the "Back" button
      // under it takes no click, and nothing behind takes the pointer.
      const hits = await page.evaluate(() =>
        [
          [10, 10],
          [window.innerWidth / 2, 20],
          [window.innerWidth - 10, window.innerHeight - 10],
        ].map(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest('[data-testid="confirm-dialog"]'))),
      );
      assert.deepEqual(hits, [true, true, true]);
      await page.mouse.click(400, 20);
      assert.ok(await page.$('[data-testid="confirm-dialog"]'), 'a click on the layer keeps the dialog');

      await chord(page, 'Alt', 'Digit1');
      await sleep(300);
      assert.equal(await hash(page), '#/installed', 'no route shortcut under the dialog');

      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="confirm-dialog"]', { hidden: true, timeout: 10000 });
      assert.deepEqual(await focusInfo(page), { tag: 'button', text: 'Remove', overlay: null });
    });
  });

  test('the command palette keeps Tab inside and gives the focus back on Escape', async () => {
    await withApp([], async (page) => {
      const opener = await page.waitForSelector('button[title^="Open command palette"]', visible);
      await opener.click();
      await page.waitForSelector('[data-testid="command-palette"]', visible);
      assert.equal((await focusInfo(page)).tag, 'input');
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal((await focusInfo(page)).overlay, 'command-palette', `Tab ${i + 1} stays in the palette`);
      }
      // The page behind is out of reach.
      const inert = await page.evaluate(() => Boolean(document.querySelector('[data-testid="sidebar"]')?.closest('[inert]')));
      assert.ok(inert, 'the sidebar is inert');

      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="command-palette"]', { hidden: true, timeout: 10000 });
      assert.equal(await page.evaluate(() => document.activeElement?.title ?? ''), 'Open command palette (Ctrl/Cmd+K or /)');
    });
  });

  test('a setting changed by keyboard keeps the focus on its control while it is saved and after', async () => {
    await withApp([], async (page) => {
      await openScreen(page, 'settings', 'screen-settings');
      const toggle = '[role="switch"][aria-label="Minimize to System Tray"]';
      await page.focus(toggle);
      // Note every element the focus lands on from now on.
      await page.evaluate(() => {
        window.__focused = [];
        document.addEventListener('focusin', (e) => window.__focused.push(e.target.tagName + ':' + (e.target.getAttribute('aria-label') ?? e.target.textContent)), true);
        document.addEventListener('focusout', (e) => {
          if (!e.relatedTarget) window.__focused.push('(none)');
        }, true);
      });
      await page.keyboard.press('Space');
      await page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-checked') === 'true', {}, toggle);
      await page.waitForFunction((sel) => !document.querySelector(sel)?.hasAttribute('aria-disabled'), {}, toggle);
      await sleep(300);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Minimize to System Tray');
      const moves = await page.evaluate(() => window.__focused);
      assert.ok(moves.every((move) => move === 'BUTTON:Minimize to System Tray'), `the focus never left the switch: ${moves}`);
      // And the keys still work from there: a second press turns it back.
      await page.keyboard.press('Space');
      await page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-checked') === 'false', {}, toggle);
    });
  });

  test('the app update dialog holds the window: no Tab, shortcut or palette reaches the frame behind it', async () => {
    const service = await startUpdateService({ feed: [500, 'The update service is down for maintenance.'] });
    try {
      await withApp(
        [],
        async (page) => {
          const dialog = '[data-testid="app-update-dialog"][data-status="failed"]';
          await page.waitForSelector(dialog, visible);
          const inDialog = () =>
            page.evaluate(() => Boolean(document.activeElement?.closest('[data-testid="app-update-dialog"]')));
          assert.ok(await inDialog(), 'the dialog has the focus');
          for (let i = 0; i < 5; i += 1) {
            await page.keyboard.press('Tab');
            assert.ok(await inDialog(), `Tab ${i + 1} stays in the dialog`);
          }
          await chord(page, 'Alt', 'Digit4');
          await chord(page, 'Control', 'KeyK');
          await sleep(300);
          assert.ok(['', '#/'].includes(await hash(page)), await hash(page));
          assert.equal(await page.$('[data-testid="command-palette"]'), null);

          // The failed form may be put away: Escape does it.
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-testid="app-update-dialog"]', { hidden: true, timeout: 10000 });
          await chord(page, 'Alt', 'Digit4');
          await page.waitForSelector('[data-testid="screen-updates"]', visible);
        },
        { KESTROVA_UPDATE_BASE_URL: service.url },
      );
    } finally {
      await service.close();
    }
  });
});
