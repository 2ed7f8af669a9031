#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# seconds   time per target (default 60)
# target    names from fuzz/CMakeLists.txt (default: all of them)
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (never written
# to); what it learns goes to build-fuzz/corpus/<target>/, logs to
# build-fuzz/logs/, and a finding (crash, hang, leak, failed check) to
# build-fuzz/findings/<target>/. The first finding stops the run with a
# non-zero status. KESTROVA_FUZZ_BUILD_DIR overrides build-fuzz/, KESTROVA_JOBS
# the number of build jobs.
#
# Not part of the CI test command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${KESTROVA_JOBS:-$(nproc)}"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds] [target...]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))

# --- the compiler: Debian's clang and its libFuzzer runtime ----------------------
fuzz_packages=(clang libclang-rt-14-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
fi

# --- build --------------------------------------------------------------------------
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
echo "== building the fuzz targets in $build"
cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVA_FUZZ=ON -DKESTROVA_SANITIZE=address,undefined \
  -DKESTROVA_BUILD_SHELL=OFF -DKESTROVA_BUILD_PAGE=OFF \
  -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

# --- run ----------------------------------------------------------------------------
all_targets=(json_state json_catalog_entry json_install_request url_parse html_candidates
             clean_filename extract_zip extract_tar_xz extract_entries minisign_key
             minisign_signature)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi

# Longest input and dictionary of each target.
max_len() {
  case "$1" in
    json_*) echo 16384 ;;
    html_candidates | extract_zip | extract_tar_xz) echo 32768 ;;
    *) echo 4096 ;;
  esac
}
dictionary() {
  case "$1" in
    json_*) echo "$root/fuzz/dict/json.dict" ;;
    url_parse | clean_filename) echo "$root/fuzz/dict/url.dict" ;;
    html_candidates) echo "$root/fuzz/dict/html.dict" ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$build/logs"
# The archive targets unpack below TMPDIR; keep what a crashed run leaves in the build folder.
tmp_root="$build/tmp"
for t in "${targets[@]}"; do
  bin="$build/fuzz/bin/fuzz_$t"
  seeds="$root/fuzz/corpus/$t"
  if [ ! -x "$bin" ] || [ ! -d "$seeds" ]; then
    echo "unknown fuzz target: $t (known: ${all_targets[*]})" >&2
    exit 2
  fi
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  log="$build/logs/$t.log"
  export TMPDIR="$tmp_root/$t"
  rm -rf "$TMPDIR"
  mkdir -p "$work" "$findings" "$TMPDIR"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
        -print_final_stats=1 -artifact_prefix="$findings/")
  dict="$(dictionary "$t")"
  if [ -n "$dict" ]; then args+=(-dict="$dict"); fi

  printf '== %-22s %s s ... ' "$t" "$seconds"
  status=0
  "$bin" "${args[@]}" "$work" "$seeds" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    echo "FINDING"
    echo
    grep -E "^==[0-9]+==ERROR|^==FUZZ CHECK FAILED==|runtime error:|ALARM|out-of-memory|LeakSanitizer|deadly signal" "$log" | head -5 || true
    echo
    tail -n 60 "$log"
    echo
    artifact="$(ls -t "$findings" 2>/dev/null | head -1 || true)"
    echo "FUZZ FINDING in $t (exit $status)."
    echo "  log:       $log"
    if [ -n "$artifact" ]; then
      echo "  input:     $findings/$artifact"
      echo "  reproduce: $bin $findings/$artifact"
    fi
    exit 1
  fi
  execs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
  cov="$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || echo '?')"
  echo "ok ($execs runs, coverage $cov)"
done
echo "No finding in ${#targets[@]} fuzz targets (${seconds} s each)."
