#!/usr/bin/env bash
# The include check of cmake/Families.cmake on small sources: which includes
# a layer may have. The first argument names the cmake program (default: cmake).
set -uo pipefail
cmake_bin="${1:-cmake}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Headers listed by a layer other than the one their folder names.
printf '%s\n' "lib/setup.h core" "lib/all_commands.h core" "lib/dispatcher.h lib" > "$work/headers.txt"

failures=0
# check <name> <expected: pass|fail> <layer> <allowed, '|'-separated> <source text>
check() {
  local name="$1" expected="$2" layer="$3" allowed="$4" text="$5"
  printf '%s\n' "$text" > "$work/case.cpp"
  rm -f "$work/stamp"
  local output got
  if output="$("$cmake_bin" "-DLAYER=$layer" "-DALLOWED=$allowed" "-DSOURCES=$work/case.cpp" \
      "-DHEADERS=$work/headers.txt" "-DSTAMP=$work/stamp" -P "$root/cmake/Families.cmake" 2>&1)"; then
    got=pass
  else
    got=fail
  fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: expected $expected, got $got"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$got" = fail ] && ! grep -q "case.cpp: #" <<<"$output"; then
    echo "FAIL $name: the report names no file and include"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$got" = pass ] && [ ! -f "$work/stamp" ]; then
    echo "FAIL $name: passed without writing its stamp"
    failures=$((failures + 1))
  fi
}

check "utils includes its own header" pass utils "" '#include "utils/json_read.h"'
check "utils includes a record" fail utils "" $'#include "utils/json_read.h"\n#include "models/plugin.h"'
check "utils includes lib" fail utils "" '  #  include "lib/paths.h"'
check "models includes utils" pass models "utils" '#include "utils/json_record.h"'
check "models includes lib" fail models "utils" '#include "lib/app_handle.h"'
check "lib includes utils and models" pass lib "utils|models" \
  $'#include "lib/dispatcher.h"\n#include "utils/errors.h"\n#include "models/state.h"'
check "lib includes a core header of lib/" fail lib "utils|models" '#include "lib/all_commands.h"'
check "lib includes a family" fail lib "utils|models" '#include "commands/store/store.h"'
check "family includes a family it uses" pass install_plugin "utils|models|lib|store" \
  $'#include "commands/store/store.h"\n#include "commands/install_plugin/copy.h"'
check "family includes a family it does not use" fail install_plugin "utils|models|lib|store" \
  '#include "commands/settings/settings.h"'
check "family includes the set-up" fail store "utils|models|lib" '#include "lib/setup.h"'
check "the core includes everything" pass core "utils|models|lib|store|settings" \
  $'#include "lib/setup.h"\n#include "commands/settings/settings.h"'
check "headers of no layer" pass utils "" \
  $'#include <vector>\n#include "minisign/minisign.h"\n#include "support/test_support.h"'

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "layer check cases passed"
