# The browser side of the EPUB web viewer: epub.js and JSZip from the committed lockfile through
# `npm ci` (the machine's Node.js), installed in the build tree and copied beside our glue page.
# playwright-core, a development dependency, drives the end-to-end test's browser.
set(_viewer_src ${PROJECT_SOURCE_DIR}/resources/readium_js_viewer_lite)
set(LEXIVORE_NPM_DIR ${CMAKE_BINARY_DIR}/web_viewer_npm)
set(_viewer_scripts ${LEXIVORE_RESOURCES_DIR}/readium_js_viewer_lite/scripts)
find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
  message(WARNING "npm not found: the web viewer is staged without epub.js")
  return()
endif()
add_custom_command(OUTPUT ${LEXIVORE_NPM_DIR}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LEXIVORE_NPM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${_viewer_src}/package.json ${_viewer_src}/package-lock.json
          ${LEXIVORE_NPM_DIR}
  COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund --prefix ${LEXIVORE_NPM_DIR}
  DEPENDS ${_viewer_src}/package.json ${_viewer_src}/package-lock.json
  COMMENT "Installing the web viewer's npm packages"
  VERBATIM)
add_custom_command(OUTPUT ${_viewer_scripts}/epub.min.js ${_viewer_scripts}/jszip.min.js
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_viewer_scripts}
  COMMAND ${CMAKE_COMMAND} -E copy ${LEXIVORE_NPM_DIR}/node_modules/epubjs/dist/epub.min.js
          ${LEXIVORE_NPM_DIR}/node_modules/jszip/dist/jszip.min.js ${_viewer_scripts}
  DEPENDS ${LEXIVORE_NPM_DIR}/node_modules/.package-lock.json
  VERBATIM)
add_custom_target(lexivore_web_viewer_scripts
  DEPENDS ${_viewer_scripts}/epub.min.js ${_viewer_scripts}/jszip.min.js)
add_dependencies(lexivore_stage_resources lexivore_web_viewer_scripts)
