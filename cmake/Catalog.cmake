# Compiles the two catalog documents of catalog/ into a library that every
# program linking kestrova_core gets: a build step writes them into a
# generated source as raw string literals, which utils/catalog.h hands out as
# curated_document() and imported_document().
#
# Included from src/CMakeLists.txt after kestrova_core is declared; the same
# file runs in script mode (cmake -P) as the build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DCURATED=<file> -DIMPORTED=<file> -DOUT=<file.cpp> -P Catalog.cmake
  set(_delimiter "kcatalog")
  function(_catalog_literal out_var file)
    file(READ "${file}" _text)
    string(FIND "${_text}" ")${_delimiter}\"" _clash)
    if(NOT _clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw-string delimiter )${_delimiter}\"")
    endif()
    set(${out_var} "R\"${_delimiter}(${_text})${_delimiter}\"" PARENT_SCOPE)
  endfunction()
  _catalog_literal(_curated "${CURATED}")
  _catalog_literal(_imported "${IMPORTED}")
  file(WRITE "${OUT}.tmp"
    "// Generated from catalog/ by cmake/Catalog.cmake. Do not edit.\n"
    "#include \"utils/catalog.h\"\n\n"
    "namespace kestrova::catalog {\n"
    "namespace {\n"
    "constexpr char kCurated[] =\n${_curated};\n"
    "constexpr char kImported[] =\n${_imported};\n"
    "}  // namespace\n\n"
    "std::string_view curated_document() { return {kCurated, sizeof(kCurated) - 1}; }\n"
    "std::string_view imported_document() { return {kImported, sizeof(kImported) - 1}; }\n\n"
    "}  // namespace kestrova::catalog\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

# kestrova_add_catalog(<target> <curated.json> <imported.json>): a static
# library holding those two documents as the built-in catalog.
function(kestrova_add_catalog target curated imported)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" "-DCURATED=${curated}" "-DIMPORTED=${imported}" "-DOUT=${_out}"
            -P "${KESTROVA_CATALOG_SCRIPT}"
    DEPENDS "${curated}" "${imported}" "${KESTROVA_CATALOG_SCRIPT}"
    COMMENT "Compiling the catalog documents into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
set(KESTROVA_CATALOG_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

# The shipped catalog of catalog/. Whatever links the core gets it, unless the
# executable being linked names another catalog library in its
# KESTROVA_CATALOG property (benchmark programs only; never shipped).
kestrova_add_catalog(kestrova_catalog "${PROJECT_SOURCE_DIR}/catalog/curated.json"
  "${PROJECT_SOURCE_DIR}/catalog/imported.json")
target_link_libraries(kestrova_core PUBLIC
  "$<IF:$<BOOL:$<TARGET_PROPERTY:KESTROVA_CATALOG>>,$<TARGET_PROPERTY:KESTROVA_CATALOG>,kestrova_catalog>")
