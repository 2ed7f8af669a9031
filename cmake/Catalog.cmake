# Compiles the two catalog documents of catalog/ into kestrova_core: a build
# step writes them into a generated source as raw string literals in the
# JSON reader's prepared form ("[" text "\n]" and 64 spaces of padding, see
# json::PreparedDocument), with the number of entries of each. utils/catalog.h
# hands them out as texts (curated_document(), imported_document()) and in
# that form (prepared_curated_document(), prepared_imported_document()).
#
# Included from src/CMakeLists.txt after kestrova_core is declared; the same
# file runs in script mode (cmake -P) as the build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DCURATED=<file> -DIMPORTED=<file> -DOUT=<file.cpp> -P Catalog.cmake
  set(_delimiter "kcatalog")
  # The literal of a document in the prepared form, and the number of
  # entries it holds (0 when it does not read as a JSON array here: the
  # program's reader then reports what is wrong with it).
  function(_catalog_literal out_var count_var file)
    file(READ "${file}" _text)
    string(JSON _count ERROR_VARIABLE _error LENGTH "${_text}")
    if(_error)
      set(_count 0)
    endif()
    set(${count_var} "${_count}" PARENT_SCOPE)
    string(FIND "${_text}" ")${_delimiter}\"" _clash)
    if(NOT _clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw-string delimiter )${_delimiter}\"")
    endif()
    string(REPEAT " " 64 _padding)
    set(${out_var} "\"[\" R\"${_delimiter}(${_text})${_delimiter}\" \"\\n]${_padding}\""
        PARENT_SCOPE)
  endfunction()
  _catalog_literal(_curated _curated_count "${CURATED}")
  _catalog_literal(_imported _imported_count "${IMPORTED}")
  file(WRITE "${OUT}.tmp"
    "// Generated from catalog/ by cmake/Catalog.cmake. Do not edit.\n"
    "#include \"utils/catalog.h\"\n\n"
    "#include \"utils/json_read.h\"\n\n"
    "namespace kestrova::catalog {\n"
    "namespace {\n"
    "constexpr char kCurated[] =\n${_curated};\n"
    "constexpr char kImported[] =\n${_imported};\n"
    "}  // namespace\n\n"
    "static_assert(json::kDocumentPadding == 64);\n\n"
    "json::PreparedDocument prepared_curated_document() {\n"
    "  return json::PreparedDocument::in_place(kCurated, sizeof(kCurated) - 1, ${_curated_count});\n"
    "}\n"
    "json::PreparedDocument prepared_imported_document() {\n"
    "  return json::PreparedDocument::in_place(kImported, sizeof(kImported) - 1, ${_imported_count});\n"
    "}\n"
    "std::string_view curated_document() { return prepared_curated_document().text(); }\n"
    "std::string_view imported_document() { return prepared_imported_document().text(); }\n\n"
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
