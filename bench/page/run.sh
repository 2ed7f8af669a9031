#!/usr/bin/env bash
# Page figures measured in the real web view: catalog search responsiveness on
# the shipped catalog and on a 1,000-entry one. Arguments go to search.mjs
# (--samples N, --entries N, --json). Expects a built program (scripts/build.sh)
# and the end-to-end test packages (tests/e2e/node_modules).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
export KESTROVA_BIN="${KESTROVA_BIN:-$build/bin/kestrova}"
if [ ! -d "$root/tests/e2e/node_modules/puppeteer-core" ]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node "$root/bench/page/search.mjs" "$@"
