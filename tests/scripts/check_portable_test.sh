#!/usr/bin/env bash
# scripts/check-portable.sh on small sources: which blocks count as Linux-only.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
# check <name> <expected: pass|fail> <source text>
check() {
  local name="$1" expected="$2" text="$3"
  rm -rf "$work/src" && mkdir -p "$work/src"
  printf '%s\n' "$text" > "$work/src/case.cpp"
  local output got
  if output="$(bash "$root/scripts/check-portable.sh" "$work/src" 2>&1)"; then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: expected $expected, got $got"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$got" = fail ] && ! grep -q "case.cpp:" <<<"$output"; then
    echo "FAIL $name: the report names no file and line"
    echo "$output"
    failures=$((failures + 1))
  fi
}

check "plain /proc read" fail 'std::ifstream in("/proc/self/cmdline");'
check "every name is caught" fail $'int a = O_TMPFILE;\nsendfile(a, b, 0, 1);'
check "/etc path in a comment" fail '// reads /etc/passwd'
check "ifdef linux" pass $'#ifdef __linux__\ncopy_file_range(a, 0, b, 0, n, 0);\n#endif'
check "if defined linux with another condition" pass \
  $'#if defined(__linux__) && !defined(KESTROVA_PORTABLE)\nstatx(0, p, 0, 0, &s);\n#endif'
check "ifndef apple" pass $'#ifndef __APPLE__\nconst char* opener = "xdg-open";\n#endif'
check "if not defined apple" pass $'#if ! defined __APPLE__\nint fd = inotify_init();\n#endif'
check "else of ifdef apple" pass $'#ifdef __APPLE__\nopen_it();\n#else\nrun("xdg-open");\n#endif'
check "elif after apple" pass $'#if defined(__APPLE__)\na();\n#elif defined(__unix__)\nepoll_create(1);\n#endif'
check "nested inside a linux block" pass $'#ifdef __linux__\n#if X\nsendfile(a, b, 0, 1);\n#endif\n#endif'
check "apple branch" fail $'#ifdef __APPLE__\nsendfile(a, b, 0, 1);\n#endif'
check "else of ifdef linux" fail $'#ifdef __linux__\na();\n#else\nsendfile(a, b, 0, 1);\n#endif'
check "else of ifndef apple" fail $'#ifndef __APPLE__\na();\n#else\nsendfile(a, b, 0, 1);\n#endif'
check "linux or something else" fail $'#if defined(__linux__) || defined(__FreeBSD__)\nepoll_create(1);\n#endif'
check "after the block ends" fail $'#ifdef __linux__\na();\n#endif\nepoll_create(1);'
check "apple with another condition has no not-Apple else" fail \
  $'#if defined(__APPLE__) && X\na();\n#else\nepoll_create(1);\n#endif'
check "portable code" pass 'int fd = ::open(path, O_RDONLY | O_CLOEXEC);'

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check-portable cases passed"
