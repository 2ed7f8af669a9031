// Fake OBS Studio installations for end-to-end tests.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export function makeObsBundle(appsRoot, version) {
  const bundle = path.join(appsRoot, 'OBS.app');
  mkdirSync(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
  writeFileSync(path.join(bundle, 'Contents', 'MacOS', 'OBS'), '#!/bin/sh\n', { mode: 0o755 });
  writeFileSync(
    path.join(bundle, 'Contents', 'Info.plist'),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key>
  <string>${version}</string>
</dict></plist>
`,
  );
  return bundle;
}

// Writes `<module>.plugin/Contents/MacOS/<module>` under `pluginsFolder`, as a
// plugin put into OBS Studio's plugin folder; returns the binary's path.
export function writePluginBundle(pluginsFolder, moduleName, content = 'binary') {
  const binary = path.join(pluginsFolder, `${moduleName}.plugin`, 'Contents', 'MacOS', moduleName);
  mkdirSync(path.dirname(binary), { recursive: true });
  writeFileSync(binary, content);
  return binary;
}

export function obsSupportFolder(home) {
  return path.join(home, 'Library', 'Application Support', 'obs-studio');
}
