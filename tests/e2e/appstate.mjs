// The program's own data in a temporary HOME (the state file, its settings
// and install records) and the shipped catalog the program embeds.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

export function stateFile(home) {
  return path.join(home, 'Library', 'Application Support', 'com.kestrova.desktop', 'state.json');
}

export const readState = (home) => JSON.parse(readFileSync(stateFile(home), 'utf8'));

// Writes the state file before the program starts.
export function writeState(home, state) {
  mkdirSync(path.dirname(stateFile(home)), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify(state, null, 2));
}

// Settings with setup completed for the OBS at `obsPath`, changed by `patch`.
export const settingsFor = (obsPath, patch = {}) => ({
  obsPath,
  setupCompleted: true,
  launchOnStartup: false,
  minimizeToTray: false,
  language: 'English (US)',
  autoDetectObsVersion: true,
  installScope: 'user',
  theme: 'dark',
  accentColor: 'purple',
  autoUpdatePlugins: true,
  betaUpdates: false,
  desktopNotifications: true,
  releaseNotifications: true,
  developerNews: false,
  developerMode: false,
  ...patch,
});

// The managed install record of `entry` at `version`: its bundle in `plugins`.
export function installRecord(entry, plugins, version) {
  const at = '2025-04-01T09:00:00.000Z';
  return {
    pluginId: entry.id,
    installedVersion: version,
    installedAt: at,
    managed: true,
    installLocation: plugins,
    installedFiles: [`${entry.moduleName}.plugin`],
    status: 'installed',
    sourceType: 'archive',
    installKind: 'full',
    packageId: null,
    downloadPath: null,
    installMethod: 'managed',
    backup: null,
    verificationStatus: 'verified',
    lastVerifiedAt: at,
  };
}

// The shipped catalog as the program embeds it: curated entries first.
export function shippedCatalog() {
  const read = (name) => JSON.parse(readFileSync(path.join(repoRoot, 'catalog', name), 'utf8'));
  return [...read('curated.json'), ...read('imported.json')];
}

export function catalogEntry(id) {
  const entry = shippedCatalog().find((e) => e.id === id);
  assert.ok(entry, `the shipped catalog has ${id}`);
  return entry;
}
