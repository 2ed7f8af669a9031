#!/usr/bin/env bash
# Start-up benchmark: time from process start to the page's first `bootstrap`
# call, median of several runs, beside a bare WebEngine window loading an
# empty page in the same run. Prints both and their ratio.
#   bench/startup/run.sh [runs]   (default 7)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KESTROVA_BUILD_DIR:-$root/build}/bin"
runs="${1:-7}"
export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

measure() {  # program pattern -> ms
  local out home
  home="$(mktemp -d)"
  out="$(mktemp)"
  HOME="$home" XDG_RUNTIME_DIR="$home" KESTROVA_STARTUP_TRACE=1 "$1" >"$out" 2>&1 &
  local pid=$!
  local ms=""
  for _ in $(seq 1 300); do
    ms="$(grep -oE "$2 after [0-9.]+ ms" "$out" | grep -oE '[0-9.]+' | head -1 || true)"
    [ -n "$ms" ] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home" "$out"
  echo "${ms:-nan}"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Warm the disk cache once for both.
measure "$bin/bench_bare_webengine" "first script" >/dev/null
measure "$bin/kestrova" "first bootstrap" >/dev/null

bare=(); app=()
for _ in $(seq 1 "$runs"); do
  bare+=("$(measure "$bin/bench_bare_webengine" "first script")")
  app+=("$(measure "$bin/kestrova" "first bootstrap")")
done
bare_median="$(printf '%s\n' "${bare[@]}" | median)"
app_median="$(printf '%s\n' "${app[@]}" | median)"
echo "bare WebEngine window, first script: ${bare_median} ms (runs: ${bare[*]})"
echo "Kestrova, first bootstrap call:      ${app_median} ms (runs: ${app[*]})"
awk -v a="$app_median" -v b="$bare_median" 'BEGIN { printf "ratio: %.2fx (target: within 1.3x)\n", a / b }'
