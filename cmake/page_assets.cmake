# Builds the page and turns its files into generated C++ compiled into the program.
#
# With frontend/package.json present the page is built with `npm run build` into frontend/dist
# (it also embeds the built-in pictures of src/mods/builtin);
# otherwise the small fallback page in src/shell/fallback_page stands in. corvyn-assetgen (built
# here, with libbrotli) compresses every file and records the script digests of the HTML pages.
#
# Defines corvyn_add_page_assets(<output .cpp> <folder> <function> [DEPENDS ...]) for other
# tables (the tests' fixture, the window smoke test) and sets CORVYN_PAGE_ASSETS_CPP.

add_executable(corvyn-assetgen ${CMAKE_SOURCE_DIR}/src/shell/assetgen/asset_generator.cpp)
target_compile_options(corvyn-assetgen PRIVATE ${CORVYN_WARNINGS})
target_link_libraries(corvyn-assetgen PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

function(corvyn_add_page_assets output folder function)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND corvyn-assetgen ${folder} ${output} ${function}
    DEPENDS corvyn-assetgen ${ARG_DEPENDS}
    COMMENT "Embedding the page files of ${folder}"
    VERBATIM)
endfunction()

set(CORVYN_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(CORVYN_FALLBACK_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/shell/fallback_page)
file(GLOB_RECURSE CORVYN_FALLBACK_PAGE_FILES CONFIGURE_DEPENDS ${CORVYN_FALLBACK_PAGE_DIR}/*)

if(EXISTS ${CORVYN_FRONTEND_DIR}/package.json)
  find_program(CORVYN_NPM npm REQUIRED)
  file(GLOB_RECURSE CORVYN_FRONTEND_SOURCES CONFIGURE_DEPENDS
    ${CORVYN_FRONTEND_DIR}/src/*
    ${CORVYN_FRONTEND_DIR}/public/*
    ${CORVYN_FRONTEND_DIR}/index.html
    ${CORVYN_FRONTEND_DIR}/package.json
    ${CORVYN_FRONTEND_DIR}/package-lock.json
    ${CORVYN_FRONTEND_DIR}/vite.config.*
    ${CORVYN_FRONTEND_DIR}/svelte.config.*
    ${CORVYN_FRONTEND_DIR}/tsconfig*.json
    ${CMAKE_SOURCE_DIR}/src/mods/builtin/*.png)
  set(CORVYN_PAGE_STAMP ${CMAKE_BINARY_DIR}/page/dist.stamp)
  add_custom_command(
    OUTPUT ${CORVYN_PAGE_STAMP}
    COMMAND ${CORVYN_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${CORVYN_PAGE_STAMP}
    WORKING_DIRECTORY ${CORVYN_FRONTEND_DIR}
    DEPENDS ${CORVYN_FRONTEND_SOURCES}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(CORVYN_PAGE_DIR ${CORVYN_FRONTEND_DIR}/dist)
  set(CORVYN_PAGE_DEPENDS ${CORVYN_PAGE_STAMP})
else()
  message(STATUS "No frontend/ page: embedding the fallback page")
  set(CORVYN_PAGE_DIR ${CORVYN_FALLBACK_PAGE_DIR})
  set(CORVYN_PAGE_DEPENDS ${CORVYN_FALLBACK_PAGE_FILES})
endif()

set(CORVYN_PAGE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
corvyn_add_page_assets(${CORVYN_PAGE_ASSETS_CPP} ${CORVYN_PAGE_DIR} embedded_assets
  DEPENDS ${CORVYN_PAGE_DEPENDS})
