#!/usr/bin/env bash
# Checks that no Linux-only call sits outside a Linux-only block, installs
# what is needed, builds, and runs every test: the C++ unit tests,
# the page's tests, the end-to-end tests of the real program, and the unit
# tests again under ThreadSanitizer (the concurrent areas) and under
# AddressSanitizer with UndefinedBehaviorSanitizer (all of them).
# KESTROVA_SKIP_SANITIZERS=1 leaves out the two sanitizer builds.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
# Three builds of the same sources share the compiler cache: give it room.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
# Paths below the checkout are hashed relative to it, so a fresh clone in another
# folder reuses what an earlier clone compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

echo "== Linux-only calls outside Linux-only blocks"
bash "$root/scripts/check-portable.sh" || exit 1

bash "$root/scripts/install-deps.sh" || exit 1
bash "$root/scripts/build.sh" || exit 1

failed=()

echo "== C++ unit tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed+=("unit")

echo "== page tests"
(cd "$root/ui" && npm test --silent) || failed+=("page")

echo "== end-to-end tests"
export KESTROVA_BIN="$build/bin/kestrova"
export KESTROVA_TEST_UPDATE_KEY_BIN="$build/bin/kestrova-test-update-key"
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}" ]; then
  (cd "$root/tests/e2e" && xvfb-run -a -s "-screen 0 1920x1080x24" node --test .) || failed+=("e2e")
else
  (cd "$root/tests/e2e" && node --test .) || failed+=("e2e")
fi

if [ "${KESTROVA_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== unit tests under ThreadSanitizer"
  KESTROVA_SANITIZE_BUILD_DIR="$build-tsan" bash "$root/scripts/sanitize.sh" tsan || failed+=("tsan")
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  KESTROVA_SANITIZE_BUILD_DIR="$build-asan" bash "$root/scripts/sanitize.sh" asan || failed+=("asan")
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
