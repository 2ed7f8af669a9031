# Builds the page in ui/ with Vite and compiles its output into the program as
# a table of brotli streams (kestrova_page_assets).
option(KESTROVA_BUILD_PAGE "Build the page and its asset table" ON)
if(NOT KESTROVA_BUILD_PAGE)
  return()
endif()

# KESTROVA_PAGE_DIST names the output of a page build made elsewhere (the plain build's dist/):
# a second build of the same sources, such as the sanitizer build of the unit tests, compiles that
# output in instead of running Vite again.
set(KESTROVA_PAGE_DIST "" CACHE PATH "A built page to compile in instead of building ui/")

if(KESTROVA_PAGE_DIST)
  set(_dist_dir "${KESTROVA_PAGE_DIST}")
  set(_stamp "${KESTROVA_PAGE_DIST}/index.html")
  if(NOT EXISTS "${_stamp}")
    message(FATAL_ERROR "KESTROVA_PAGE_DIST: ${_stamp} does not exist (build the page first)")
  endif()
else()
  find_program(NPM_PROGRAM npm REQUIRED)

  set(_ui_dir "${PROJECT_SOURCE_DIR}/ui")
  set(_dist_dir "${CMAKE_BINARY_DIR}/dist")
  set(_stamp "${CMAKE_BINARY_DIR}/page-build.stamp")
  file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS
    "${_ui_dir}/src/*" "${_ui_dir}/public/*")
  file(GLOB _ui_top CONFIGURE_DEPENDS "${_ui_dir}/*.*")
  list(APPEND _ui_inputs ${_ui_top} "${PROJECT_SOURCE_DIR}/config/kestrova.json")
  foreach(_f IN LISTS _ui_inputs)
    if(EXISTS "${_f}")
      list(APPEND _ui_existing "${_f}")
    endif()
  endforeach()

  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND "${NPM_PROGRAM}" run --silent build -- --outDir "${_dist_dir}" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    WORKING_DIRECTORY "${_ui_dir}"
    DEPENDS ${_ui_existing}
    COMMENT "Building the page"
    VERBATIM)
endif()

add_executable(kestrova_embed_assets "${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp")
target_link_libraries(kestrova_embed_assets PRIVATE PkgConfig::BROTLI)

set(_assets_cpp "${CMAKE_BINARY_DIR}/generated/page_assets.cpp")
add_custom_command(
  OUTPUT "${_assets_cpp}"
  COMMAND kestrova_embed_assets "${_dist_dir}" "${_assets_cpp}"
  DEPENDS "${_stamp}" kestrova_embed_assets
  COMMENT "Compressing the page into the asset table"
  VERBATIM)

add_library(kestrova_page_assets STATIC "${_assets_cpp}")
target_link_libraries(kestrova_page_assets PUBLIC kestrova_core)
