// Every text the page shows reads at WCAG AA contrast in both themes, in the
// real window: the setup screen under the app update dialog, each screen of
// the frame, the command palette, the confirmation dialog, the support form's
// errors and results, and the toasts that go with them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, settingsFor, writeState } from './appstate.mjs';
import { lowContrastTexts } from './contrast.mjs';
import { sendJson, startRecorder } from './fakes.mjs';
import { buttonWithText, frameScreens, launchApp, makeHome, openScreen, removeHome, sleep } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';

const visible = { visible: true, timeout: 20000 };
// No update service answers there: the first check fails and the app update
// dialog opens in its failed form.
const NO_SERVICE = 'http://127.0.0.1:9';

const screens = [
  ...frameScreens,
  ['plugin/move-transition', 'plugin-detail'],
  ['plugin/advanced-scene-switcher', 'plugin-detail'],
  ['plugin/tuna', 'plugin-detail'],
];

// Collects the texts below the required contrast in the part of the page
// that `within` selects, each named by where it was seen.
function collector(page) {
  const failures = [];
  return {
    failures,
    async check(where, within = 'body') {
      // Transitions (150 ms) and toasts (400 ms) settle first.
      await sleep(600);
      for (const f of await page.evaluate(lowContrastTexts, within)) failures.push({ where, ...f });
    },
  };
}

const report = (failures) => failures.map((f) => `${f.where}: "${f.text}" ${f.colour} on ${f.background} = ${f.ratio} (needs ${f.need}) [${f.classes}]`).join('\n');

// `updates`: the update service's base URL; without one the build has no
// update service and no update dialog opens.
function obsHome(theme, updates = '') {
  const home = makeHome();
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, '31.1.0');
  return { home, apps, bundle, env: { KESTROVA_APPLICATIONS_ROOT: apps, KESTROVA_UPDATE_BASE_URL: updates }, theme };
}

// Move Transition tracked at an older version (an update is offered) and
// Advanced Scene Switcher present in OBS without a record (found outside the app).
function libraryHome(theme) {
  const fixture = obsHome(theme);
  const plugins = path.join(obsSupportFolder(fixture.home), 'plugins');
  const move = catalogEntry('move-transition');
  for (const entry of [move, catalogEntry('advanced-scene-switcher')]) {
    writePluginBundle(plugins, entry.moduleName);
  }
  writeState(fixture.home, {
    settings: settingsFor(fixture.bundle, { theme }),
    installedPlugins: { [move.id]: installRecord(move, plugins, '0.0.1') },
    installHistory: [],
  });
  return fixture;
}

describe('text contrast in the real window', () => {
  for (const theme of ['dark', 'light']) {
    test(`${theme} theme: the setup screen under the failed update dialog`, async () => {
      const fixture = obsHome(theme, NO_SERVICE);
      writeState(fixture.home, { settings: settingsFor(null, { theme, setupCompleted: false }), installedPlugins: {}, installHistory: [] });
      const app = await launchApp({ home: fixture.home, env: fixture.env });
      try {
        const { page } = app;
        await page.waitForSelector('[data-testid="setup-screen"]', visible);
        await page.waitForSelector('[data-testid="app-update-dialog"][data-status="failed"]', visible);
        const { failures, check } = collector(page);
        await check('setup screen and app update dialog');
        assert.deepEqual(failures, [], report(failures));
      } finally {
        await app.stop();
        removeHome(fixture.home);
      }
    });

    test(`${theme} theme: every screen, the palette, the confirmation dialog and the support form's states`, async () => {
      const fixture = libraryHome(theme);
      const replies = [
        [503, { ok: false, error: { message: 'The support inbox is busy.', fallbackEmail: 'help@example.invalid', fallbackMailto: 'mailto:help@example.invalid' } }],
        [200, { ok: true, message: 'Received.' }],
      ];
      const support = await startRecorder((req, res) => sendJson(res, ...(replies.shift() ?? [500, {}])));
      const app = await launchApp({ home: fixture.home, env: { ...fixture.env, SUPPORT_API_BASE_URL: support.url } });
      try {
        const { page } = app;
        const { failures, check } = collector(page);
        for (const [route, testId] of screens) {
          await openScreen(page, route, testId);
          await check(`#/${route}`);
        }

        // A hovered sidebar link.
        await page.hover('[data-testid="sidebar"] a[title^="Go to Plugins"]');
        await check('hovered sidebar link', '[data-testid="sidebar"]');

        await page.keyboard.down('Control');
        await page.keyboard.press('k');
        await page.keyboard.up('Control');
        await page.waitForSelector('[data-testid="command-palette"]', visible);
        await check('command palette', '[data-testid="command-palette"]');
        await page.keyboard.type('no plugin is called this');
        await check('command palette without results', '[data-testid="command-palette"]');
        await page.keyboard.press('Escape');

        await openScreen(page, 'installed', 'screen-installed');
        await (await buttonWithText(page, 'Remove')).click();
        await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
        await check('confirmation dialog', '[data-testid="confirm-dialog"]');
        await (await buttonWithText(page, 'Keep plugin')).click();

        await openScreen(page, 'feedback', 'screen-feedback');
        await page.click('[data-testid="support-submit"]');
        await page.waitForSelector('[data-testid="support-field-error"]', visible);
        await check('support form with field errors');
        const form = '[data-testid="screen-feedback"] form';
        await page.type(`${form} input[type="email"]`, 'me@example.invalid');
        await page.type(`${form} textarea`, 'OBS closes when the plugin loads.');
        await page.click('[data-testid="support-submit"]');
        await buttonWithText(page, 'Open mail app', "//*[@data-testid='support-status']");
        await check('support failure and its toast');
        await page.click('[data-testid="support-submit"]');
        await page.waitForSelector('[data-testid="support-status"][data-status="success"]', visible);
        await check('support success and its toast');

        assert.deepEqual(failures, [], report(failures));
      } finally {
        await app.stop();
        await support.close();
        removeHome(fixture.home);
      }
    });
  }
});
