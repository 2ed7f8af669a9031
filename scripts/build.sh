#!/usr/bin/env bash
# Builds everything into build/ (the page, the core, the program, the tests,
# the benchmarks). Expects the packages of scripts/install-deps.sh.
# KESTROVA_UNIT_TEST_AREAS names the unit test areas to build, separated by
# ';' (default: every area); the test command builds most of them under the
# sanitizers instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
jobs="${KESTROVA_JOBS:-$(nproc)}"

# npm packages, reinstalled only when a lock file changed.
npm_install() {
  local dir="$1"
  local stamp="$dir/node_modules/.kestrova-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_install "$root/ui"
npm_install "$root/tests/e2e"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
areas="${KESTROVA_UNIT_TEST_AREAS:-}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROVA_UNIT_TEST_AREAS="$areas"
elif ! grep -qxF "KESTROVA_UNIT_TEST_AREAS:STRING=$areas" "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DKESTROVA_UNIT_TEST_AREAS="$areas"
fi
cmake --build "$build" -j "$jobs"
