#!/usr/bin/env bash
# Start-up benchmark (bench/startup/startup.mjs): the program's start to the
# first painted frame of the first screen drawn from its `bootstrap` reply,
# beside a bare WebEngine window's first painted frame (and, beside those, the
# page holding the reply and the bare window's first script).
#   bench/startup/run.sh [runs]   (default 7)
# Both programs run with the same fontconfig file, which takes the target
# platform's system fonts of the page's font stacks as the installed ones, as
# macOS resolves its system font at once (see startup.mjs).
# Expects a built program (scripts/build.sh) and the end-to-end test packages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
if [ ! -d "$root/tests/e2e/node_modules/puppeteer-core" ]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node "$root/bench/startup/startup.mjs" --runs "${1:-7}"
