// Starts the real program with remote debugging on a free local port, under
// a temporary HOME, and connects puppeteer to its page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const programPath =
  process.env.KESTROVA_BIN || path.join(repoRoot, 'build', 'bin', 'kestrova');
// The same program built with the test updater key of fixtures/ (tests only).
export const testKeyProgramPath =
  process.env.KESTROVA_TEST_UPDATE_KEY_BIN || path.join(path.dirname(programPath), 'kestrova-test-update-key');

export function makeHome(prefix = 'kestrova-e2e-') {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The text on the CLIPBOARD selection of the X display `display`, or "" when
// nothing holds it.
export function readClipboard(display) {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
      env: { ...process.env, DISPLAY: display },
      encoding: 'utf8',
      timeout: 5000,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return '';
  }
}

// The frame's screens, each as its route and the test id of what it shows.
export const frameScreens = [
  ['', 'screen-dashboard'],
  ['plugins', 'catalog-page'],
  ['installed', 'screen-installed'],
  ['updates', 'screen-updates'],
  ['settings', 'screen-settings'],
  ['feedback', 'screen-feedback'],
  ['diagnostics', 'screen-diagnostics'],
];

// Waits for the visible button whose whole text is `text`, inside the element
// that the XPath `within` selects (the whole page when empty).
export function buttonWithText(page, text, within = '', timeout = 20000) {
  return page.waitForSelector(`xpath/${within}//button[normalize-space(.)=${JSON.stringify(text)}]`, {
    visible: true,
    timeout,
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `check()` holds, looking every 100 ms; fails naming `what`.
export async function eventually(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (check()) return;
    if (Date.now() > deadline) assert.fail(`${what}: not reached in time`);
    await sleep(100);
  }
}

// Opens a screen of the application frame by its route and waits for it.
export async function openScreen(page, route, testId) {
  const visible = { visible: true, timeout: 20000 };
  await page.waitForSelector('[data-testid="app-frame"]', visible);
  await page.evaluate((hash) => {
    location.hash = hash;
  }, `#/${route}`);
  return page.waitForSelector(`[data-testid="${testId}"]`, visible);
}

let xvfb = null;
// Starts one Xvfb for the whole test process (one test file), whose tests run
// one after the other. The files run side by side, each on a display of its
// own: on a shared one their windows would take the focus from each other,
// and a window that gains the focus runs an update check, which hides its
// update dialog a moment; the clipboard would be shared as well.
// KESTROVA_E2E_DISPLAY names a display to use instead (to watch a run).
async function ensureDisplay() {
  if (process.env.KESTROVA_E2E_DISPLAY) return process.env.KESTROVA_E2E_DISPLAY;
  if (xvfb) return xvfb.display;
  const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(':' + buf.trim());
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  proc.unref();
  process.on('exit', () => proc.kill());
  xvfb = { proc, display };
  return display;
}

async function waitForDebugger(port, proc, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) throw new Error(`kestrova exited early with ${proc.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error('kestrova did not open its debugging port');
}

export async function launchApp({ home, env = {}, program = programPath, args = [], timeoutMs = 30000 } = {}) {
  if (!existsSync(program)) throw new Error(`no program at ${program}; build first`);
  const display = await ensureDisplay();
  const port = await freePort();
  const output = { stdout: '', stderr: '' };
  const proc = spawn(program, args, {
    env: {
      ...process.env,
      HOME: home,
      DISPLAY: display,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking --disable-component-update',
      XDG_RUNTIME_DIR: home,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout.on('data', (d) => (output.stdout += d));
  proc.stderr.on('data', (d) => (output.stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  let browser;
  try {
    await waitForDebugger(port, proc, timeoutMs);
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    const target = await browser.waitForTarget((t) => t.url().startsWith('kestrova://app/'), {
      timeout: timeoutMs,
    });
    const page = await target.page();
    const app = {
      proc,
      port,
      display,
      browser,
      page,
      output,
      exited,
      invoke: (command, args) =>
        page.evaluate(
          (c, a) =>
            window.kestrova.invoke(c, a).then(
              (value) => ({ ok: true, value }),
              (error) => ({ ok: false, error }),
            ),
          command,
          args ?? {},
        ),
      async stop(signal = 'SIGTERM') {
        try {
          browser.disconnect();
        } catch {
          // already gone
        }
        if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
        const timer = setTimeout(() => proc.kill('SIGKILL'), 15000);
        const result = await exited;
        clearTimeout(timer);
        return result;
      },
    };
    return app;
  } catch (e) {
    proc.kill('SIGKILL');
    await exited;
    e.message += `\n--- kestrova stderr ---\n${output.stderr}`;
    throw e;
  }
}
