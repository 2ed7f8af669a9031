// The copy buttons of the real window write the X display's clipboard: the
// text each one copies is read back with xclip, as another program would.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { settingsFor, writeState } from './appstate.mjs';
import { eventually, launchApp, makeHome, openScreen, readClipboard, removeHome } from './harness.mjs';
import { makeObsBundle, obsSupportFolder } from './obs.mjs';

const visible = { visible: true, timeout: 20000 };

function preparedHome() {
  const home = makeHome('kestrova-clipboard-');
  const apps = path.join(home, 'Applications');
  const bundle = makeObsBundle(apps, '30.2.3');
  mkdirSync(path.join(obsSupportFolder(home), 'plugins'), { recursive: true });
  writeState(home, { settings: settingsFor(bundle), installedPlugins: {}, installHistory: [] });
  return { home, bundle, env: { KESTROVA_APPLICATIONS_ROOT: apps } };
}

describe('copying from the real window', () => {
  test('"Copy path" and "Copy logs" put their text on the system clipboard', async () => {
    const fixture = preparedHome();
    const app = await launchApp({ home: fixture.home, env: fixture.env });
    try {
      const { page } = app;
      await page.waitForSelector('[data-testid="app-frame"]', visible);

      // The sidebar's OBS path: the full path, and the button's copied state.
      const copyPath = await page.waitForSelector(
        '[data-testid="sidebar"] button[aria-label="Copy path to clipboard"]',
        visible,
      );
      await copyPath.click();
      await page.waitForSelector('[data-testid="sidebar"] button[data-copied="true"]', visible);
      assert.equal(readClipboard(app.display), fixture.bundle);

      // Diagnostics: the log of a refresh, line for line, and the success toast.
      await openScreen(app.page, 'diagnostics', 'screen-diagnostics');
      const refresh = await page.waitForSelector(
        "xpath///*[@data-testid='screen-diagnostics']//button[normalize-space(.)='Refresh']",
        visible,
      );
      await refresh.click();
      await page.waitForFunction(
        () => document.querySelector('[data-testid="diagnostic-log"]')?.textContent.includes('Refresh complete.'),
        { timeout: 20000 },
      );
      const shown = await page.$$eval('[data-testid="diagnostic-log"] p', (lines) =>
        lines.map((line) => line.textContent).join('\n'),
      );
      const copyLogs = await page.waitForSelector(
        "xpath///*[@data-testid='screen-diagnostics']//button[normalize-space(.)='Copy logs']",
        visible,
      );
      await copyLogs.click();
      await page.waitForFunction(() => document.body.textContent.includes('Diagnostic logs copied.'), {
        timeout: 10000,
      });
      await eventually(() => readClipboard(app.display) === shown, 'the diagnostic log on the clipboard');
      assert.ok(shown.includes('Refresh complete.'), shown);
    } finally {
      await app.stop();
      removeHome(fixture.home);
    }
  });
});
