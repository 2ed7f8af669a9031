#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ unit tests,
# the page's tests and the end-to-end tests of the real program.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" || exit 1
bash "$root/scripts/build.sh" || exit 1

failed=()

echo "== C++ unit tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed+=("unit")

echo "== page tests"
(cd "$root/ui" && npm test --silent) || failed+=("page")

echo "== end-to-end tests"
export KESTROVA_BIN="$build/bin/kestrova"
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}" ]; then
  (cd "$root/tests/e2e" && xvfb-run -a -s "-screen 0 1920x1080x24" node --test .) || failed+=("e2e")
else
  (cd "$root/tests/e2e" && node --test .) || failed+=("e2e")
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
