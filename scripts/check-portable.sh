#!/usr/bin/env bash
# Fails when a file under src/ names a path or call that only Linux has
# outside a block compiled only for Linux, and prints each place.
#
# The program runs on macOS and is built and tested on Linux, so such a call
# builds and passes every test here and fails on a Mac. Where the code needs
# one, the portable form (or the macOS counterpart) sits beside it, chosen at
# compile time:
#
#   #ifdef __linux__            or  #ifndef __APPLE__ / #if !defined(__APPLE__)
#     ... Linux-only call ...
#   #else                           (or the #else of #ifdef __APPLE__)
#     ... portable fallback ...
#   #endif
#
# A block counts as Linux-only when its condition is __linux__ or "not
# __APPLE__" (alone or joined with && to other conditions), or when it is the
# #elif/#else branch after a plain __APPLE__ condition. Blocks nest: a line is
# inside a Linux-only block when any enclosing branch is one.
#
# Usage: scripts/check-portable.sh [folder ...]   (default: src/ of the repository)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -eq 0 ]; then
  cd "$root"
  set -- src
fi

find "$@" -type f ! -path '*/node_modules/*' -print0 | sort -z | xargs -0 awk '
BEGIN {
  n = split("/proc/ /etc/ copy_file_range sendfile O_TMPFILE statx inotify epoll xdg-open", names, " ")
  bad = 0
}
FNR == 1 { depth = 0 }

# "linux" when the condition holds only on Linux (or only off Apple),
# "apple" when it is exactly the Apple condition, "" otherwise.
function classify(cond,    c, name) {
  c = cond
  # "defined X" -> "defined(X)"
  while (match(c, /defined[ \t]+[A-Za-z_][A-Za-z_0-9]*/)) {
    name = substr(c, RSTART + 7, RLENGTH - 7)
    gsub(/[ \t]/, "", name)
    c = substr(c, 1, RSTART - 1) "defined(" name ")" substr(c, RSTART + RLENGTH)
  }
  gsub(/[ \t]/, "", c)
  if (c == "defined(__APPLE__)" || c == "__APPLE__") return "apple"
  if (index(c, "||") > 0) return ""
  if (c ~ /(^|&&)(defined\(__linux__\)|__linux__)(&&|$)/) return "linux"
  if (c ~ /(^|&&)!(defined\(__APPLE__\)|__APPLE__)(&&|$)/) return "linux"
  return ""
}

function inside_linux_block(   i) {
  for (i = 1; i <= depth; i++) if (guarded[i]) return 1
  return 0
}

{
  line = $0
  if (match(line, /^[ \t]*#[ \t]*[a-z]+/)) {
    directive = substr(line, RSTART, RLENGTH)
    gsub(/[ \t#]/, "", directive)
    rest = substr(line, RSTART + RLENGTH)
    sub(/\/\/.*/, "", rest); sub(/\/\*.*/, "", rest)
    if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
      if (directive == "ifdef") rest = "defined(" rest ")"
      if (directive == "ifndef") rest = "!defined(" rest ")"
      kind = classify(rest)
      depth++
      guarded[depth] = (kind == "linux")
      apple_before[depth] = (kind == "apple")
      next
    }
    if (directive == "elif" && depth > 0) {
      kind = classify(rest)
      guarded[depth] = (kind == "linux" || apple_before[depth])
      if (kind == "apple") apple_before[depth] = 1
      next
    }
    if (directive == "else" && depth > 0) {
      guarded[depth] = apple_before[depth]
      next
    }
    if (directive == "endif" && depth > 0) {
      depth--
      next
    }
  }
  for (k = 1; k <= n; k++) {
    if (index(line, names[k]) > 0 && !inside_linux_block()) {
      printf "%s:%d: names %s outside a block for Linux only: %s\n", FILENAME, FNR, names[k], line
      bad = 1
    }
  }
}
END { exit bad }
' || {
  echo "Linux-only paths or calls outside a Linux-only block (see scripts/check-portable.sh)." >&2
  exit 1
}
