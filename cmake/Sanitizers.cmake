# Instrumented builds.
#
#   -DKESTROVA_SANITIZE=address,undefined   AddressSanitizer and UndefinedBehaviorSanitizer
#   -DKESTROVA_SANITIZE=thread              ThreadSanitizer
#   -DKESTROVA_FUZZ=ON                      the libFuzzer targets of fuzz/ (clang only); every
#                                           other target gets coverage instrumentation for them
#
# The flags go to every target of the tree (core, minisign, tools, tests, benchmarks), so this
# file is included before the first target is declared. Any undefined behaviour stops the
# program, so a test or a fuzz run cannot pass over one.

set(KESTROVA_SANITIZE "" CACHE STRING
    "Sanitizers for every target, comma-separated: address, undefined, thread, leak")
option(KESTROVA_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(KESTROVA_SANITIZE)
  string(REPLACE "," ";" _kestrova_sanitizers "${KESTROVA_SANITIZE}")
  foreach(_s IN LISTS _kestrova_sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "KESTROVA_SANITIZE: unknown sanitizer '${_s}'")
    endif()
  endforeach()
  if("thread" IN_LIST _kestrova_sanitizers AND
     ("address" IN_LIST _kestrova_sanitizers OR "leak" IN_LIST _kestrova_sanitizers))
    message(FATAL_ERROR "KESTROVA_SANITIZE: thread cannot be combined with address or leak")
  endif()
  list(JOIN _kestrova_sanitizers "," _kestrova_sanitize_flag)

  add_compile_options(-fsanitize=${_kestrova_sanitize_flag} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_kestrova_sanitize_flag})
  if("undefined" IN_LIST _kestrova_sanitizers)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  message(STATUS "Sanitizers: ${_kestrova_sanitize_flag}")
endif()

if(KESTROVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTROVA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The fuzz targets name kestrova_core and kestrova_minisign before those are declared; CMake
  # resolves the names once the whole tree is read.
  add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/fuzz" "${CMAKE_CURRENT_BINARY_DIR}/fuzz")
endif()
