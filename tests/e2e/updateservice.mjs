// A fake update service on 127.0.0.1 for the self-update: the update feed,
// the release manifest and an app bundle archive signed with the test key of
// fixtures/ by the real `minisign`.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendJson } from './fakes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The secret half of the key that bin/kestrova-test-update-key trusts.
const testSecretKey = path.join(here, 'fixtures', 'updater-test.key');

export const BUNDLE_PATH = '/downloads/Kestrova.app.tar.gz';

function infoPlist(executable, version) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key>
  <string>${executable}</string>
  <key>CFBundleShortVersionString</key>
  <string>${version}</string>
</dict></plist>
`;
}

// Writes <parent>/Kestrova.app with an Info.plist of `version`; returns the
// path of Contents/MacOS/Kestrova (left for the caller to create).
export function makeBundleFolder(parent, version) {
  const bundle = path.join(parent, 'Kestrova.app');
  mkdirSync(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
  writeFileSync(path.join(bundle, 'Contents', 'Info.plist'), infoPlist('Kestrova', version));
  return path.join(bundle, 'Contents', 'MacOS', 'Kestrova');
}

// The executable of the offered build: a script that records how it was
// started in $HOME/relaunched.txt (its path, then one argument a line).
export const RELAUNCH_RECORD = 'relaunched.txt';
const relaunchScript = `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > "$HOME/${RELAUNCH_RECORD}"\n`;

// A gzip-compressed tar of Kestrova.app of `version`, built in `workDir`, with
// `paddingBytes` of random data so the download arrives in many pieces, and
// `executable` (a script; by default one that records how it was started).
// Returns { file, bytes, marker } (marker: the text of Contents/Resources/marker.txt).
export function makeUpdateArchive(workDir, version, paddingBytes = 640 * 1024, executable = relaunchScript) {
  const root = path.join(workDir, 'archive-root');
  const exe = makeBundleFolder(root, version);
  writeFileSync(exe, executable);
  chmodSync(exe, 0o755);
  const resources = path.join(root, 'Kestrova.app', 'Contents', 'Resources');
  mkdirSync(resources, { recursive: true });
  const marker = `build ${version}`;
  writeFileSync(path.join(resources, 'marker.txt'), marker);
  writeFileSync(path.join(resources, 'padding.bin'), randomBytes(paddingBytes));
  const file = path.join(workDir, 'Kestrova.app.tar.gz');
  execFileSync('tar', ['-C', root, '-czf', file, 'Kestrova.app']);
  return { file, bytes: readFileSync(file), marker };
}

// The wrapped (base64) minisign signature of `file` made with the test key.
export function signWithTestKey(file) {
  const sig = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', testSecretKey, '-m', file, '-x', sig], { stdio: ['ignore', 'ignore', 'pipe'] });
  return readFileSync(sig).toString('base64');
}

export function feedReply(latestVersion, patch = {}) {
  return {
    latestVersion,
    minimumSupportedVersion: '1.0.0',
    releaseNotes: `What is new in ${latestVersion}:\n- faster catalog\n- fixes`,
    publishedAt: '2026-03-01T00:00:00Z',
    releaseTag: `v${latestVersion}`,
    releaseUrl: `https://updates.example.invalid/releases/v${latestVersion}`,
    channel: 'stable',
    status: 'update-available',
    selectedAssetName: 'Kestrova.app.tar.gz',
    selectedAssetReason: 'macOS updater bundle',
    ...patch,
  };
}

// Starts the service. `feed` is [status, body] for GET /api/update (a
// non-JSON body is sent as text); the manifest offers `version` with the
// archive's `signature` for macos-aarch64; the archive is sent in pieces of
// `chunkBytes` every `chunkDelayMs`; with `held`, it stops after the first
// piece until `release()` is called. Every request is recorded.
export async function startUpdateService({
  feed,
  version,
  archive,
  signature,
  chunkBytes = 64 * 1024,
  chunkDelayMs = 40,
  held = false,
}) {
  const requests = [];
  let origin = '';
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    if (pathname === '/api/update') {
      const [status, body] = feed;
      if (typeof body === 'string') {
        res.writeHead(status, { 'content-type': 'text/plain' });
        res.end(body);
      } else {
        sendJson(res, status, body);
      }
    } else if (pathname.startsWith('/api/update/')) {
      sendJson(res, 200, {
        version,
        notes: 'Release notes of the manifest',
        pub_date: '2026-03-01T00:00:00Z',
        platforms: { 'macos-aarch64': { url: `${origin}${BUNDLE_PATH}`, signature } },
      });
    } else if (pathname === BUNDLE_PATH) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': archive.length });
      let offset = 0;
      const next = () => {
        if (offset >= archive.length) return res.end();
        res.write(archive.subarray(offset, offset + chunkBytes));
        offset += chunkBytes;
        if (held && offset === chunkBytes) released.then(next);
        else setTimeout(next, chunkDelayMs);
      };
      next();
    } else {
      sendJson(res, 404, { error: 'not found' });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: origin,
    requests,
    release,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

// A base URL where nothing listens: the local port of a connection this
// process holds open until `close()`, so that no server can take the port
// meanwhile and a connection to it is refused.
export async function unreachableService() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const socket = net.connect(server.address().port, '127.0.0.1');
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  return {
    url: `http://127.0.0.1:${socket.localPort}`,
    requests: null,
    close: async () => {
      socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
