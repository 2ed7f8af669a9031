#!/usr/bin/env bash
# Checks that no Linux-only call sits outside a Linux-only block, installs
# what is needed, builds, and runs every test: the page's tests, the
# end-to-end tests of the real program, the C++ unit tests (every area) under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the unit tests of the
# concurrent areas again under ThreadSanitizer.
#
# The plain build makes the program, its test variant and the benchmarks; the
# unit tests are compiled once, instrumented, rather than once plain and again
# instrumented (but for the area whose cases need an uninstrumented binary).
# KESTROVA_SKIP_SANITIZERS=1 runs every area in the plain build instead and
# leaves out both sanitizer builds.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
# Three builds of the same sources share the compiler cache: give it room.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
# Paths below the checkout are hashed relative to it, so a fresh clone in another
# folder reuses what an earlier clone compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

# Each phase's time, printed at the end.
timings=()
phase_name=""
phase_start=0
phase() {
  local now; now=$(date +%s)
  if [ -n "$phase_name" ]; then timings+=("$(printf '%6d s  %s' $((now - phase_start)) "$phase_name")"); fi
  phase_name="$1"
  phase_start=$now
  if [ -n "$1" ]; then echo "== $1"; fi
}
run_start=$(date +%s)

phase "Linux-only calls outside Linux-only blocks"
bash "$root/scripts/check-portable.sh" || exit 1

phase "packages"
bash "$root/scripts/install-deps.sh" || exit 1
sanitizers=1
if [ "${KESTROVA_SKIP_SANITIZERS:-0}" = 1 ]; then sanitizers=0; fi
# quellan's cases under an address-space limit cannot run instrumented (the
# sanitizers' shadow memory does not fit under it): its area runs here too.
plain_areas=quellan
if [ $sanitizers = 0 ]; then plain_areas=""; fi
phase "build: the program, its test variant, the benchmarks${plain_areas:+, the unit tests of $plain_areas}"
KESTROVA_UNIT_TEST_AREAS="$plain_areas" bash "$root/scripts/build.sh" || exit 1

failed=()

phase "C++ unit tests${plain_areas:+ of the areas that also run uninstrumented ($plain_areas)}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed+=("unit")

phase "page tests"
(cd "$root/ui" && npm test --silent) || failed+=("page")

phase "end-to-end tests"
export KESTROVA_BIN="$build/bin/kestrova"
export KESTROVA_TEST_UPDATE_KEY_BIN="$build/bin/kestrova-test-update-key"
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}" ]; then
  (cd "$root/tests/e2e" && xvfb-run -a -s "-screen 0 1920x1080x24" node --test .) || failed+=("e2e")
else
  (cd "$root/tests/e2e" && node --test .) || failed+=("e2e")
fi

if [ $sanitizers = 1 ]; then
  phase "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (build and run)"
  KESTROVA_SANITIZE_BUILD_DIR="$build-asan" KESTROVA_PAGE_DIST="$build/dist" \
    bash "$root/scripts/sanitize.sh" asan || failed+=("asan")
  phase "unit tests of the concurrent areas under ThreadSanitizer (build and run)"
  KESTROVA_SANITIZE_BUILD_DIR="$build-tsan" bash "$root/scripts/sanitize.sh" tsan || failed+=("tsan")
fi

phase ""
echo "== time of each phase"
printf '%s\n' "${timings[@]}"
printf '%6d s  in all\n' $(($(date +%s) - run_start))

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
