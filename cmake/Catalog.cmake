# Compiles the two catalog documents of catalog/ into a library that every
# program linking kestrova_core gets: a build step writes them into a
# generated source as raw string literals in the JSON reader's prepared form
# ("[" text "\n]" and 64 spaces of padding, see json::PreparedDocument), with
# the number of entries of each. models/catalog.h hands them out as texts
# (curated_document(), imported_document()) and in that form
# (prepared_curated_document(), prepared_imported_document()).
#
# Included from src/CMakeLists.txt after kestrova_models is declared; the same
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
    "#include \"models/catalog.h\"\n\n"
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
  # The prepared form is made by the JSON reader (json::PreparedDocument).
  target_link_libraries(${target} PRIVATE kestrova_utils)
endfunction()
set(KESTROVA_CATALOG_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

# The shipped catalog of catalog/, which models/catalog.h hands out. Whatever
# links the core gets it, unless the executable being linked names another
# catalog library in its KESTROVA_CATALOG property (benchmark programs only;
# never shipped).
kestrova_add_catalog(kestrova_catalog "${PROJECT_SOURCE_DIR}/catalog/curated.json"
  "${PROJECT_SOURCE_DIR}/catalog/imported.json")
target_link_libraries(kestrova_models PUBLIC
  "$<IF:$<BOOL:$<TARGET_PROPERTY:KESTROVA_CATALOG>>,$<TARGET_PROPERTY:KESTROVA_CATALOG>,kestrova_catalog>")
