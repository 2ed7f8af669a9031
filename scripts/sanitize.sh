#!/usr/bin/env bash
# Builds the C++ unit tests under sanitizers and runs them (no shell, no page).
#
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every unit test,
#                              in build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, the areas whose tests run installs, registries,
#                              update locks and the state store from several threads, in
#                              build-tsan/
#
# Both build at -O1 with line tables only, as the sanitizers' own guides advise: their reports
# keep file and line, and a test file compiles in a fraction of the time -O2 -g takes.
# AddressSanitizer's build uses clang, whose instrumented builds compile several times faster
# than gcc's at the same level; ThreadSanitizer's uses gcc, the faster of the two there.
#
# KESTROVA_SANITIZE_BUILD_DIR overrides the build folder, KESTROVA_JOBS the number of parallel
# jobs (default: the number of processors). KESTROVA_PAGE_DIST names a page already built (a
# plain build's dist/): the build then compiles it in and also runs the tests of the asset
# table, which need it. Exits non-zero when the build fails or any test fails or reports a
# finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KESTROVA_JOBS:-$(nproc)}"

# The areas (tests/unit/<area>) that run work concurrently.
tsan_areas='shell_core|store|install_plugin|update|settings'

kind="${1:-}"
case "$kind" in
  asan)
    sanitize="address,undefined"
    build="${KESTROVA_SANITIZE_BUILD_DIR:-$root/build-asan}"
    test_filter=""
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    debug_info="-gline-tables-only"
    ;;
  tsan)
    sanitize="thread"
    build="${KESTROVA_SANITIZE_BUILD_DIR:-$root/build-tsan}"
    test_filter="^(${tsan_areas})[a-z_]*\\."
    compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
    debug_info="-g1"
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

page=(-DKESTROVA_BUILD_PAGE=OFF)
if [ -n "${KESTROVA_PAGE_DIST:-}" ]; then
  page=(-DKESTROVA_BUILD_PAGE=ON -DKESTROVA_PAGE_DIST="$KESTROVA_PAGE_DIST")
fi

# A folder configured earlier with the other compiler is configured afresh.
cxx="${compilers[1]#*=}"
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$cxx\$\|^CMAKE_CXX_COMPILER:[A-Z]*=$cxx\$" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

start=$(date +%s)
cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" "${compilers[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 $debug_info -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $debug_info -DNDEBUG" \
  -DKESTROVA_SANITIZE="$sanitize" \
  -DKESTROVA_BUILD_SHELL=OFF "${page[@]}" -DKESTROVA_BUILD_BENCH=OFF \
  -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_UNIT_TEST_AREAS= >/dev/null

targets=()
if [ "$kind" = tsan ]; then
  # Only the test binaries of the selected areas (and what they need).
  for dir in "$root"/tests/unit/*/; do
    area="$(basename "$dir")"
    if [[ "$area." =~ $test_filter ]] && compgen -G "$dir*.cpp" >/dev/null; then
      targets+=(--target "${area}_tests")
    fi
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no test area matches $tsan_areas" >&2
    exit 1
  fi
fi
cmake --build "$build" -j "$jobs" "${targets[@]}"
built=$(date +%s)

# Any finding fails its test: the sanitizers abort on the first report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan-suppressions.txt}"

ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs" -L unit)
if [ -n "$test_filter" ]; then ctest_args+=(-R "$test_filter"); fi
status=0
ctest "${ctest_args[@]}" || status=$?
done_at=$(date +%s)

echo "== $kind: build $((built - start)) s, tests $((done_at - built)) s (-j $jobs)"
if [ $status -ne 0 ]; then
  echo "FAILED: $kind unit tests (see the sanitizer reports above)"
  exit $status
fi
echo "$kind unit tests passed with no sanitizer finding."
