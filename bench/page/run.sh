#!/usr/bin/env bash
# Page figures measured in the real web view, with the shipped program and the
# benchmark program that has a 1,000-entry catalog compiled in:
#   bench/page/run.sh search [--samples N] [--views list,grid] [--json]
#       catalog search keystrokes (search.mjs)
#   bench/page/run.sh bootstrap [--calls N]
#       the `bootstrap` round trip seen from the page (bootstrap.mjs)
# Expects a built program and benchmarks (scripts/build.sh) and the
# end-to-end test packages (tests/e2e/node_modules).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
export KESTROVA_BUILD_DIR="$build"
export KESTROVA_BIN="${KESTROVA_BIN:-$build/bin/kestrova}"
script="${1:-search}"
shift || true
case "$script" in
  search | bootstrap) ;;
  *) echo "usage: $0 search|bootstrap [options]" >&2; exit 2 ;;
esac
if [ ! -d "$root/tests/e2e/node_modules/puppeteer-core" ]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node "$root/bench/page/$script.mjs" "$@"
