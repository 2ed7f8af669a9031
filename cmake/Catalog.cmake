# Compiles the two catalog documents of catalog/ into kestrova_core: a build
# step writes them into a generated source as raw string literals, which
# utils/catalog.h hands out as curated_document() and imported_document().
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

set(_catalog_curated "${PROJECT_SOURCE_DIR}/catalog/curated.json")
set(_catalog_imported "${PROJECT_SOURCE_DIR}/catalog/imported.json")
set(_catalog_cpp "${CMAKE_BINARY_DIR}/generated/catalog_documents.cpp")
add_custom_command(
  OUTPUT "${_catalog_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DCURATED=${_catalog_curated}" "-DIMPORTED=${_catalog_imported}"
          "-DOUT=${_catalog_cpp}" -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${_catalog_curated}" "${_catalog_imported}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Compiling the catalog documents into the program"
  VERBATIM)
target_sources(kestrova_core PRIVATE "${_catalog_cpp}")
