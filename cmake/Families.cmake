# The core is built as layers, each a static library that uses only layers
# declared before it in src/CMakeLists.txt:
#
#   kestrova_utils     src/utils/: shared helpers; uses no other layer
#   kestrova_models    src/models/: the records and the catalog; uses utils
#   kestrova_lib       src/lib/: dispatcher, command table, task runtime, log
#                      facility, ...; uses utils and models
#   kestrova_<family>  src/commands/<family>/: one per command family; uses
#                      utils, models, lib and the families of its USES
#   kestrova_core      the command table of every family and the program's
#                      set-up (lib/all_commands.*, lib/setup.*)
#
# kestrova_add_layer(<layer> [USES <layer>...] SOURCES <file>...)
#   declares kestrova_<layer> from src/<file> (sources and headers). Its
#   links are its own (target_link_libraries beside it).
# kestrova_add_family(<family> [USES <family>...] SOURCES <file>...)
#   declares kestrova_<family> from src/commands/<family>/<file>, linked
#   with utils, models, lib and the families it uses.
#
# A layer may use only layers declared before it, so the layers always form
# an acyclic graph: a cycle cannot be written down. kestrova_check_layers(),
# called once every layer is declared, gives each layer a build step that
# reads every source of it (headers included) and fails the build when one
# includes a header of a layer it does not use. A header belongs to the layer
# that lists it; one that no layer lists, to the layer of its folder
# (utils/, models/, lib/, commands/<family>/).
#
# The same file runs in script mode (cmake -P) as that build step:
#   cmake -DLAYER=<name> -DALLOWED=<a|b|...> -DSOURCES=<file;...> -DHEADERS=<file>
#         -DSTAMP=<file> -P Families.cmake
# where HEADERS lists "<header> <layer>" a line, the header as it is included.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(SET CMP0057 NEW)  # IN_LIST
  string(REPLACE "|" ";" _allowed "${ALLOWED}")
  set(_headers "")
  set(_owners "")
  if(HEADERS)
    file(STRINGS "${HEADERS}" _map)
    foreach(_entry IN LISTS _map)
      string(REGEX REPLACE "^([^ ]+) ([^ ]+)$" "\\1" _header "${_entry}")
      string(REGEX REPLACE "^([^ ]+) ([^ ]+)$" "\\2" _owner "${_entry}")
      list(APPEND _headers "${_header}")
      list(APPEND _owners "${_owner}")
    endforeach()
  endif()
  set(_bad "")
  foreach(_file IN LISTS SOURCES)
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _included "${_line}")
      list(FIND _headers "${_included}" _index)
      if(NOT _index EQUAL -1)
        list(GET _owners ${_index} _used)
      elseif(_included MATCHES "^commands/([^/]+)/")
        set(_used "${CMAKE_MATCH_1}")
      elseif(_included MATCHES "^(utils|models|lib)/")
        set(_used "${CMAKE_MATCH_1}")
      else()
        continue()  # not a header of a layer
      endif()
      if(NOT _used STREQUAL LAYER AND NOT _used IN_LIST _allowed)
        string(STRIP "${_line}" _line)
        string(APPEND _bad "\n  ${_file}: ${_line} (${_used})")
      endif()
    endforeach()
  endforeach()
  if(_bad)
    if(ALLOWED)
      list(JOIN _allowed ", " _uses)
      set(_uses "it uses only: ${_uses}")
    else()
      set(_uses "it uses no other layer")
    endif()
    message(FATAL_ERROR "${LAYER} includes a header of a layer it does not use (${_uses}):${_bad}\n"
      "Add the layer to its USES in src/CMakeLists.txt if it is declared before ${LAYER}; "
      "a layer declared after it would make a cycle. Otherwise move the code to the layer "
      "that may use both.")
  endif()
  file(WRITE "${STAMP}" "")
  return()
endif()

set(KESTROVA_FAMILIES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")
set(KESTROVA_BASE_LAYERS utils models lib)

# Records <layer> with the layers it may include and its files (absolute
# paths below src/) for kestrova_check_layers().
function(_kestrova_record_layer layer allowed)
  set(_sources ${ARGN})
  list(FILTER _sources INCLUDE REGEX "\\.(h|cpp)$")
  set_property(GLOBAL APPEND PROPERTY KESTROVA_LAYERS ${layer})
  set_property(GLOBAL PROPERTY KESTROVA_LAYER_${layer}_ALLOWED ${allowed})
  set_property(GLOBAL PROPERTY KESTROVA_LAYER_${layer}_SOURCES ${_sources})
endfunction()

function(_kestrova_check_uses layer)
  foreach(_use IN LISTS ARGN)
    if(NOT TARGET kestrova_${_use})
      message(FATAL_ERROR "The layer ${layer} uses ${_use}, which is not declared before it. "
        "A layer may use only layers declared above it, so that no two layers use each other.")
    endif()
  endforeach()
endfunction()

function(kestrova_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 _l "" "" "USES;SOURCES")
  _kestrova_check_uses(${layer} ${_l_USES})
  list(TRANSFORM _l_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  add_library(kestrova_${layer} STATIC ${_l_SOURCES})
  target_include_directories(kestrova_${layer} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  kestrova_warnings(kestrova_${layer})
  _kestrova_record_layer(${layer} "${_l_USES}" ${_l_SOURCES})
endfunction()

function(kestrova_add_family family)
  cmake_parse_arguments(PARSE_ARGV 1 _f "" "" "USES;SOURCES")
  _kestrova_check_uses(${family} ${_f_USES})
  set(_dir "${CMAKE_CURRENT_SOURCE_DIR}/commands/${family}")
  list(TRANSFORM _f_SOURCES PREPEND "${_dir}/")
  set(_deps "")
  foreach(_use IN LISTS _f_USES)
    list(APPEND _deps kestrova_${_use})
  endforeach()
  add_library(kestrova_${family} STATIC ${_f_SOURCES})
  target_link_libraries(kestrova_${family} PUBLIC kestrova_lib kestrova_models kestrova_utils ${_deps})
  kestrova_warnings(kestrova_${family})
  _kestrova_record_layer(${family} "${KESTROVA_BASE_LAYERS};${_f_USES}" ${_f_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KESTROVA_FAMILIES ${family})
endfunction()

# Once every layer is declared: the list of which layer each header belongs
# to, and the build step of each layer that checks its includes against it.
function(kestrova_check_layers)
  get_property(_layers GLOBAL PROPERTY KESTROVA_LAYERS)
  set(_map "")
  foreach(_layer IN LISTS _layers)
    get_property(_sources GLOBAL PROPERTY KESTROVA_LAYER_${_layer}_SOURCES)
    foreach(_file IN LISTS _sources)
      if(_file MATCHES "\\.h$")
        file(RELATIVE_PATH _header "${CMAKE_CURRENT_SOURCE_DIR}" "${_file}")
        string(APPEND _map "${_header} ${_layer}\n")
      endif()
    endforeach()
  endforeach()
  set(_headers "${CMAKE_CURRENT_BINARY_DIR}/layer-checks/headers.txt")
  file(CONFIGURE OUTPUT "${_headers}" CONTENT "${_map}")
  foreach(_layer IN LISTS _layers)
    get_property(_allowed GLOBAL PROPERTY KESTROVA_LAYER_${_layer}_ALLOWED)
    get_property(_sources GLOBAL PROPERTY KESTROVA_LAYER_${_layer}_SOURCES)
    string(REPLACE ";" "|" _allowed "${_allowed}")
    set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/layer-checks/${_layer}.stamp")
    add_custom_command(
      OUTPUT "${_stamp}"
      COMMAND "${CMAKE_COMMAND}" "-DLAYER=${_layer}" "-DALLOWED=${_allowed}" "-DSOURCES=${_sources}"
              "-DHEADERS=${_headers}" "-DSTAMP=${_stamp}" -P "${KESTROVA_FAMILIES_SCRIPT}"
      DEPENDS ${_sources} "${_headers}" "${KESTROVA_FAMILIES_SCRIPT}"
      COMMENT "Checking the layers kestrova_${_layer} includes"
      VERBATIM)
    add_custom_target(kestrova_${_layer}_includes DEPENDS "${_stamp}")
    add_dependencies(kestrova_${_layer} kestrova_${_layer}_includes)
  endforeach()
endfunction()
