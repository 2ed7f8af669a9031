// One running copy per user: a second start with the same HOME (the login
// item and a click in the Finder, say) brings the running copy's window to
// the front and ends with 0, without opening the state or the web storage;
// a copy that has ended, however it ended, holds nothing back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { launchApp, makeHome, programPath, removeHome } from './harness.mjs';

const STATE = path.join('Library', 'Application Support', 'com.kestrova.desktop', 'state.json');

// Starts the program once more under `home` on `display` and waits for it to
// end (at most 30 s); its debugging port is left closed.
function startAgain(home, display, env = {}) {
  return new Promise((resolve) => {
    const proc = spawn(programPath, [], {
      env: { ...process.env, HOME: home, DISPLAY: display, QTWEBENGINE_DISABLE_SANDBOX: '1', XDG_RUNTIME_DIR: home, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => proc.kill('SIGKILL'), 30000);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

describe('one running copy per user', () => {
  test('a second start with the same HOME shows the running window and ends with 0', async () => {
    const home = makeHome();
    try {
      const app = await launchApp({ home });
      try {
        const { page } = app;
        await page.waitForSelector('#root > *', { timeout: 20000 });
        const saved = await app.invoke('save_app_settings', {
          settings: { ...(await app.invoke('bootstrap')).value.settings, launchOnStartup: false, language: 'first-copy' },
        });
        assert.equal(saved.ok, true, JSON.stringify(saved));
        const stateBefore = readFileSync(path.join(home, STATE), 'utf8');

        // Without a window manager the window starts without the focus; the
        // hand-over gives it the focus.
        const hadFocus = await page.evaluate(() => {
          window.__focused = false;
          window.addEventListener('focus', () => (window.__focused = true));
          return document.hasFocus();
        });

        const second = await startAgain(home, app.display);
        assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
        assert.match(second.stderr, /Kestrova is already running; its window was brought to the front\./);
        // The running copy showed and focused its window, and goes on.
        if (!hadFocus) await page.waitForFunction(() => window.__focused, { timeout: 10000 });
        assert.equal(app.proc.exitCode, null, 'the first copy keeps running');
        assert.equal((await app.invoke('bootstrap')).value.settings.language, 'first-copy');
        assert.equal(readFileSync(path.join(home, STATE), 'utf8'), stateBefore, 'the second start wrote nothing');
      } finally {
        await app.stop();
      }
    } finally {
      removeHome(home);
    }
  });

  test('a second start gives up after its bound when the running copy does not answer', async () => {
    const home = makeHome();
    try {
      const app = await launchApp({ home });
      try {
        await app.page.waitForSelector('#root > *', { timeout: 20000 });
        process.kill(app.proc.pid, 'SIGSTOP');
        let second;
        try {
          second = await startAgain(home, app.display, { KESTROVA_INSTANCE_WAIT_MS: '1500' });
        } finally {
          process.kill(app.proc.pid, 'SIGCONT');
        }
        assert.deepEqual({ code: second.code, signal: second.signal }, { code: 1, signal: null }, second.stderr);
        assert.match(second.stderr, /Kestrova is already running but did not answer within 1500 ms\./);
        assert.equal((await app.invoke('bootstrap')).ok, true, 'the first copy goes on');
      } finally {
        await app.stop();
      }
    } finally {
      removeHome(home);
    }
  });

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`after the running copy ended (${signal}) the next start runs`, async () => {
      const home = makeHome();
      try {
        const first = await launchApp({ home });
        await first.page.waitForSelector('#root > *', { timeout: 20000 });
        await first.stop(signal);
        assert.ok(existsSync(path.join(home, 'Library', 'Application Support', 'com.kestrova.desktop')));

        const next = await launchApp({ home });
        try {
          await next.page.waitForSelector('#root > *', { timeout: 20000 });
          assert.equal((await next.invoke('bootstrap')).ok, true);
          assert.equal(next.proc.exitCode, null);
        } finally {
          await next.stop();
        }
      } finally {
        removeHome(home);
      }
    });
  }
});
