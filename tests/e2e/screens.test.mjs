// Journeys through the Installed, Support and Settings screens of the real
// program, each from a temporary HOME with a fake OBS.app and, where the
// journey needs one, a state file written before the program starts.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { catalogEntry, installRecord, readState, settingsFor, writeState } from './appstate.mjs';
import { sendJson, startRecorder } from './fakes.mjs';
import { eventually, launchApp, makeHome, openScreen, removeHome } from './harness.mjs';
import { makeObsBundle, obsSupportFolder, writePluginBundle } from './obs.mjs';

const visible = { visible: true, timeout: 20000 };
const OBS_VERSION = '30.2.3';

// A plugin bundle in OBS Studio's plugin folder; returns its folder name.
function makePluginBundle(pluginsFolder, moduleName) {
  writePluginBundle(pluginsFolder, moduleName);
  return `${moduleName}.plugin`;
}

// A HOME with OBS set up; `tracked` plugin ids get a bundle on disk and a
// managed install record with its history row.
function preparedHome({ tracked = [], settings = {} } = {}) {
  const home = makeHome();
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, OBS_VERSION);
  const plugins = path.join(obsSupportFolder(home), 'plugins');
  mkdirSync(plugins, { recursive: true });
  const installedPlugins = {};
  const installHistory = [];
  for (const id of tracked) {
    const entry = catalogEntry(id);
    makePluginBundle(plugins, entry.moduleName);
    installedPlugins[id] = installRecord(entry, plugins, entry.version);
    installHistory.push({
      pluginId: id,
      pluginName: entry.name,
      version: entry.version,
      action: 'install',
      managed: true,
      installLocation: plugins,
      message: 'Installed.',
      timestamp: installedPlugins[id].installedAt,
      fileCount: 1,
      backupRoot: null,
      verificationStatus: 'verified',
    });
  }
  writeState(home, { settings: settingsFor(bundle, settings), installedPlugins, installHistory });
  return { home, apps, bundle, plugins, env: { KESTROVA_APPLICATIONS_ROOT: apps } };
}

// The button whose whole text is `text`, inside the element matched by `within`.
async function button(page, within, text) {
  const handle = await page.waitForSelector(
    `xpath/${within}//button[normalize-space(.)=${JSON.stringify(text)}]`,
    visible,
  );
  assert.ok(handle, `a "${text}" button`);
  return handle;
}

const dialog = "//*[@data-testid='confirm-dialog']";

describe('the remaining screens in the real window', () => {
  test('a tracked add-on is removed from the Installed page after confirmation', async () => {
    const entry = catalogEntry('move-transition');
    const fixture = preparedHome({ tracked: [entry.id] });
    const bundleFolder = path.join(fixture.plugins, `${entry.moduleName}.plugin`);
    const neighbour = makePluginBundle(fixture.plugins, 'someone-elses-plugin');
    const app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await openScreen(page, 'installed', 'screen-installed');
      const row = `//*[@data-testid='installed-plugins']//article[@data-testid='installed-row' and @data-plugin-id='${entry.id}']`;
      await page.waitForSelector(`xpath/${row}`, visible);
      assert.equal(await page.$('[data-testid="removed-plugins"]'), null);

      // "Keep plugin" closes the dialog and changes nothing.
      await (await button(page, row, 'Remove')).click();
      await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
      const title = await page.$eval('[data-testid="confirm-dialog"] h2', (el) => el.textContent);
      assert.equal(title, `Remove ${entry.name}?`);
      const text = await page.$eval('[data-testid="confirm-dialog"] p', (el) => el.textContent);
      assert.equal(text, `This will remove ${entry.name} from ${fixture.plugins}.`);
      await (await button(page, dialog, 'Keep plugin')).click();
      await page.waitForSelector('[data-testid="confirm-dialog"]', { hidden: true, timeout: 10000 });
      assert.ok(existsSync(bundleFolder));
      assert.ok(readState(fixture.home).installedPlugins[entry.id]);

      // "Remove plugin" deletes the tracked files and moves the row.
      await (await button(page, row, 'Remove')).click();
      await (await button(page, dialog, 'Remove plugin')).click();
      const removed = `//*[@data-testid='removed-plugins']//article[@data-testid='removed-row' and @data-plugin-id='${entry.id}']`;
      await page.waitForSelector(`xpath/${removed}`, visible);
      await page.waitForSelector('[data-testid="confirm-dialog"]', { hidden: true, timeout: 10000 });
      assert.equal(await page.$(`xpath/${row}`), null);
      const removedText = await page.$eval(`xpath/${removed}`, (el) => el.textContent);
      assert.ok(removedText.includes(entry.name), removedText);
      assert.ok(removedText.includes(`Last installed v${entry.version}`), removedText);

      assert.equal(existsSync(bundleFolder), false);
      assert.ok(existsSync(fixture.plugins), 'the plugin folder itself stays');
      assert.ok(existsSync(path.join(fixture.plugins, neighbour)), 'untracked plugins stay');
      const state = readState(fixture.home);
      assert.equal(state.installedPlugins[entry.id], undefined);
      const last = state.installHistory.at(-1);
      assert.equal(last.action, 'uninstall');
      assert.equal(last.pluginId, entry.id);
      assert.equal(last.fileCount, 1);
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });

  test('a search left on the catalog is named on the Installed page, which can clear it', async () => {
    const entry = catalogEntry('move-transition');
    const fixture = preparedHome({ tracked: [entry.id] });
    const app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await openScreen(page, 'plugins', 'catalog-page');
      await page.type('[data-testid="catalog-search"]', 'a/b');
      await page.waitForSelector('[data-testid="catalog-empty"]', visible);
      // The quoted search text stands out in the accent colour (its text shade).
      const colours = await page.$eval('[data-testid="catalog-empty"] [data-testid="search-text"]', (el) => ({
        text: getComputedStyle(el).color,
        sentence: getComputedStyle(el.parentElement).color,
        accent: `rgb(${getComputedStyle(document.documentElement).getPropertyValue('--accent-text-rgb').trim().split(/\s+/).join(', ')})`,
      }));
      assert.equal(colours.text, colours.accent);
      assert.notEqual(colours.sentence, colours.accent);

      // Out of the search field first: a screen shortcut leaves a field being typed in alone.
      await page.$eval('[data-testid="catalog-search"]', (el) => el.blur());
      await page.keyboard.down('Alt');
      await page.keyboard.press('Digit3');
      await page.keyboard.up('Alt');
      await page.waitForSelector('[data-testid="screen-installed"]', visible);
      assert.equal(await page.$eval('[data-testid="installed-search"]', (el) => el.value), 'a/b');
      assert.equal(await page.$eval('[data-testid="installed-visible-count"]', (el) => el.textContent), '0 visible items');
      const hidden = await page.waitForSelector('[data-testid="installed-hidden"]', visible);
      const notice = await hidden.evaluate((el) => el.textContent);
      assert.ok(notice.includes('No matching plugins') && notice.includes('1 item hidden by the search “a/b”.'), notice);

      await (await button(page, "//*[@data-testid='installed-hidden']", 'Clear search')).click();
      await page.waitForSelector(`[data-testid="installed-row"][data-plugin-id="${entry.id}"]`, visible);
      assert.equal(await page.$eval('[data-testid="installed-search"]', (el) => el.value), '');
      assert.equal(await page.$('[data-testid="installed-hidden"]'), null);
      assert.equal(
        await page.$eval('[data-testid="palette-opener"]', (el) => el.textContent.includes('Search plugins, commands, and navigation')),
        true,
      );
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });

  test('a support request shows the field error the service returns, then goes through', async () => {
    const replies = [
      // A field error with a fallback that is no mail link: no mail button.
      [422, { ok: false, error: { message: 'This address cannot receive replies.', field: 'email', fallbackMailto: 'https://help.example.invalid/form' } }],
      // No field, a mail link fallback: the mail button is offered.
      [503, { ok: false, error: { message: 'The support inbox is busy.', fallbackEmail: 'help@example.invalid', fallbackMailto: 'mailto:help@example.invalid?subject=Help' } }],
      [200, { ok: true, message: 'Received.' }],
    ];
    const support = await startRecorder((req, res) => sendJson(res, ...(replies.shift() ?? [500, {}])));
    const fixture = preparedHome();
    const app = await launchApp({
      home: fixture.home,
      env: { ...fixture.env, SUPPORT_API_BASE_URL: support.url },
    });
    try {
      const { page } = app;
      await openScreen(page, 'feedback', 'screen-feedback');
      const obs = await page.$eval('[data-testid="support-obs-version"]', (el) => el.textContent);
      assert.equal(obs, `OBS version: ${OBS_VERSION}`);
      const form = '[data-testid="screen-feedback"] form';
      await page.type(`${form} input[type="email"]`, 'me@blocked.example');
      await page.type(`${form} textarea`, 'OBS closes when the plugin loads.');

      await page.click('[data-testid="support-submit"]');
      await page.waitForSelector('[data-testid="support-field-error"]', visible);
      assert.equal(
        await page.$eval('[data-testid="support-field-error"]', (el) => el.textContent),
        'This address cannot receive replies.',
      );
      assert.equal(
        await page.$eval(`${form} input[type="email"]`, (el) => el.getAttribute('aria-invalid')),
        'true',
      );
      const status = await page.$eval('[data-testid="support-status"]', (el) => [el.dataset.status, el.textContent]);
      assert.deepEqual(status, ['error', 'This address cannot receive replies.']);
      assert.equal(await page.$("xpath///button[normalize-space(.)='Open mail app']"), null);

      const sent = JSON.parse(support.requests[0].body);
      assert.equal(support.requests[0].url, '/api/support');
      assert.equal(sent.kind, 'problem-report');
      assert.equal(sent.email, 'me@blocked.example');
      assert.equal(sent.message, 'OBS closes when the plugin loads.');
      assert.equal(sent.obsVersion, OBS_VERSION);

      // Editing the field clears its error.
      await page.click(`${form} input[type="email"]`, { clickCount: 3 });
      await page.type(`${form} input[type="email"]`, 'me@example.invalid');
      await page.waitForSelector('[data-testid="support-field-error"]', { hidden: true, timeout: 10000 });

      await page.click('[data-testid="support-submit"]');
      await page.waitForFunction(
        () => document.querySelector('[data-testid="support-status"]')?.textContent.startsWith('The support inbox is busy.'),
        { timeout: 20000 },
      );
      assert.equal(await page.$('[data-testid="support-field-error"]'), null);
      await page.waitForSelector("xpath///*[@data-testid='support-status']//button[normalize-space(.)='Open mail app']", visible);
      const offer = await page.$eval('[data-testid="support-status"]', (el) => el.textContent);
      assert.ok(offer.includes('Open your mail app with a prefilled draft to help@example.invalid.'), offer);

      await page.click('[data-testid="support-submit"]');
      await page.waitForSelector('[data-testid="support-status"][data-status="success"]', visible);
      assert.equal(
        await page.$eval('[data-testid="support-status"]', (el) => el.textContent),
        'Thanks — your problem report was sent successfully.',
      );
      assert.equal(await page.$eval(`${form} textarea`, (el) => el.value), '');
      assert.equal(await page.$eval(`${form} input[type="email"]`, (el) => el.value), 'me@example.invalid');
      assert.equal(support.requests.length, 3);
      assert.equal(JSON.parse(support.requests[2].body).email, 'me@example.invalid');
    } finally {
      await app.stop();
      await support.close();
      removeHome(fixture.home);
    }
  });

  test('without a support service the form says so and hands a prefilled mail draft to the system opener', async () => {
    const fixture = preparedHome();
    // The system opener is a stand-in on PATH that writes down what it was given.
    const bin = path.join(fixture.home, 'bin');
    const opened = path.join(fixture.home, 'opened.txt');
    mkdirSync(bin);
    writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    const app = await launchApp({
      home: fixture.home,
      env: { ...fixture.env, PATH: `${bin}:${process.env.PATH}`, SUPPORT_API_BASE_URL: '', KESTROVA_UPDATE_BASE_URL: '' },
    });
    try {
      const { page } = app;
      await openScreen(page, 'feedback', 'screen-feedback');
      const notice = await page.$eval('[data-testid="support-no-service"]', (el) => el.textContent);
      assert.ok(notice.startsWith('Support service not configured'), notice);
      assert.equal(await page.$eval('[data-testid="support-submit"]', (el) => el.textContent), 'Open mail app');

      const form = '[data-testid="screen-feedback"] form';
      await page.type(`${form} input[type="email"]`, 'me@example.invalid');
      await page.type(`${form} textarea`, 'OBS closes when the plugin loads.');
      await page.click('[data-testid="support-submit"]');
      await eventually(() => existsSync(opened), 'the system opener was started');
      const draft = new URL(readFileSync(opened, 'utf8').trim());
      assert.equal(draft.protocol, 'mailto:');
      assert.equal(draft.searchParams.get('subject'), 'Report a problem');
      const body = draft.searchParams.get('body');
      assert.ok(body.startsWith('OBS closes when the plugin loads.\r\n'), body);
      assert.ok(body.includes(`OBS version: ${OBS_VERSION}`), body);
      assert.equal(await page.$('[data-testid="support-status"]'), null);
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });

  test('theme, language and developer mode chosen on the Settings page survive a restart', async () => {
    const fixture = preparedHome();
    const devSwitch = '[data-testid="screen-settings"] button[role="switch"][aria-label="Enable Developer Mode"]';
    const language = '[data-testid="screen-settings"] select[aria-label="Interface Language"]';
    let app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await openScreen(page, 'settings', 'screen-settings');
      assert.equal(await page.$eval(devSwitch, (el) => el.getAttribute('aria-checked')), 'false');

      await page.click('[data-testid="settings-theme"] [data-theme-value="light"]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', { timeout: 10000 });
      await page.waitForSelector(`${language}:not([disabled])`, visible);
      await page.select(language, 'Deutsch');
      await page.waitForFunction(() => document.documentElement.lang === 'de', { timeout: 10000 });
      await page.waitForSelector(`${devSwitch}:not([disabled])`, visible);
      await page.click(devSwitch);
      await page.waitForSelector(`${devSwitch}[aria-checked="true"]`, visible);

      await eventually(() => {
        const { settings } = readState(fixture.home);
        return settings.theme === 'light' && settings.language === 'Deutsch' && settings.developerMode === true;
      }, 'the three settings saved');
    } finally {
      await app.stop();
    }

    app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await openScreen(page, 'settings', 'screen-settings');
      const root = await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang]);
      assert.deepEqual(root, ['light', 'de']);
      assert.equal(
        await page.$eval('[data-testid="settings-theme"] [data-theme-value="light"]', (el) => el.getAttribute('aria-pressed')),
        'true',
      );
      assert.equal(await page.$eval(language, (el) => el.value), 'Deutsch');
      assert.equal(await page.$eval(devSwitch, (el) => el.getAttribute('aria-checked')), 'true');
      const { settings } = readState(fixture.home);
      assert.deepEqual(settings, settingsFor(fixture.bundle, { theme: 'light', language: 'Deutsch', developerMode: true }));
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });

  test('resetting the app data lands on the setup screen and leaves installed files alone', async () => {
    const entry = catalogEntry('move-transition');
    const fixture = preparedHome({ tracked: [entry.id], settings: { theme: 'light' } });
    const bundleFolder = path.join(fixture.plugins, `${entry.moduleName}.plugin`);
    const app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await openScreen(page, 'settings', 'screen-settings');
      await page.click('[data-testid="reset-app-data"]');
      await page.waitForSelector('[data-testid="confirm-dialog"]', visible);
      assert.equal(
        await page.$eval('[data-testid="confirm-dialog"] h2', (el) => el.textContent),
        'Reset local app data?',
      );
      await (await button(page, dialog, 'Reset App Data')).click();

      await page.waitForSelector('[data-testid="setup-screen"]', visible);
      assert.equal(await page.$('[data-testid="app-frame"]'), null);
      // Setup finds the OBS installation again on its own.
      const detected = await page.$eval('[data-testid="setup-obs-path"]', (el) => el.textContent);
      assert.ok(detected.includes(fixture.bundle), detected);
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', { timeout: 10000 });

      const state = readState(fixture.home);
      assert.equal(state.settings.setupCompleted, false);
      assert.equal(state.settings.obsPath, null);
      assert.equal(state.settings.theme, 'dark');
      assert.deepEqual(state.installedPlugins, {});
      assert.deepEqual(state.installHistory, []);
      assert.ok(existsSync(bundleFolder), 'installed plugin files are kept');
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });
});
