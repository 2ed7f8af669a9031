# The core is built as layers: kestrova_base (lib/, models/, utils/: no
# command family), one static library per command family under
# src/commands/<family>/, and kestrova_core on top (the command table and
# set-up, which see every family).
#
# kestrova_add_family(<family> [USES <family>...] SOURCES <file>...)
#   declares kestrova_<family> from src/commands/<family>/<file>. A family
#   may use only families declared before it, so the families always form
#   an acyclic graph: a cycle cannot be written down. A build step reads
#   every source (headers included) of the family and fails the build when
#   one includes a header of a family it does not use; kestrova_base's step
#   fails when one of its files includes any family.
#
# The same file runs in script mode (cmake -P) as that build step:
#   cmake -DLAYER=<name> -DALLOWED=<a|b|...> -DSOURCES=<file;...> -DSTAMP=<file> -P Families.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(SET CMP0057 NEW)  # IN_LIST
  string(REPLACE "|" ";" _allowed "${ALLOWED}")
  set(_bad "")
  foreach(_file IN LISTS SOURCES)
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"commands/")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"commands/([^/\"]+).*$" "\\1" _used "${_line}")
      if(NOT _used STREQUAL LAYER AND NOT _used IN_LIST _allowed)
        string(STRIP "${_line}" _line)
        string(APPEND _bad "\n  ${_file}: ${_line}")
      endif()
    endforeach()
  endforeach()
  if(_bad)
    if(ALLOWED)
      set(_uses "it uses only: ${_allowed}")
    else()
      set(_uses "it uses no family")
    endif()
    message(FATAL_ERROR "${LAYER} includes a family it does not use (${_uses}):${_bad}\n"
      "Add the family to its USES in src/CMakeLists.txt if it is declared before ${LAYER}; "
      "a family declared after it would make a cycle.")
  endif()
  file(WRITE "${STAMP}" "")
  return()
endif()

set(KESTROVA_FAMILIES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

# A build step of <target> that checks which families its <sources> include.
function(_kestrova_check_family_includes target layer allowed)
  set(_sources ${ARGN})
  list(FILTER _sources INCLUDE REGEX "\\.(h|cpp)$")
  string(REPLACE ";" "|" _allowed "${allowed}")
  set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/family-checks/${target}.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DLAYER=${layer}" "-DALLOWED=${_allowed}" "-DSOURCES=${_sources}"
            "-DSTAMP=${_stamp}" -P "${KESTROVA_FAMILIES_SCRIPT}"
    DEPENDS ${_sources} "${KESTROVA_FAMILIES_SCRIPT}"
    COMMENT "Checking the families ${target} includes"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${_stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()

function(kestrova_add_family family)
  cmake_parse_arguments(PARSE_ARGV 1 _f "" "" "USES;SOURCES")
  set(_dir "${CMAKE_CURRENT_SOURCE_DIR}/commands/${family}")
  list(TRANSFORM _f_SOURCES PREPEND "${_dir}/")
  set(_deps "")
  foreach(_use IN LISTS _f_USES)
    if(NOT TARGET kestrova_${_use})
      message(FATAL_ERROR "The family ${family} uses ${_use}, which is not declared before it. "
        "A family may use only families declared above it, so that no two families use each other.")
    endif()
    list(APPEND _deps kestrova_${_use})
  endforeach()
  add_library(kestrova_${family} STATIC ${_f_SOURCES})
  target_link_libraries(kestrova_${family} PUBLIC kestrova_base ${_deps})
  kestrova_warnings(kestrova_${family})
  _kestrova_check_family_includes(kestrova_${family} "${family}" "${_f_USES}" ${_f_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KESTROVA_FAMILIES ${family})
endfunction()
