# The page: the program (teiler.js and teiler.wasm) and the static files
# around it, in one folder that any static web server can serve as it is.
#
#   teiler_web_page(<program target> <folder>)
#
# adds the target `page` (part of ALL), which puts into <folder>: index.html,
# teiler.css, start.js, the manifest and the icon from resources/ with the
# icon rendered for installed pages, the program as the target links it, the
# web font with its licence (TeilerWebFont.cmake), and last the service
# worker that keeps them all (TeilerServiceWorker.cmake).
include_guard(GLOBAL)

function(teiler_web_page program folder)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder} SUFFIX ".js")
  set(sources
      ${PROJECT_SOURCE_DIR}/resources/web/index.html
      ${PROJECT_SOURCE_DIR}/resources/web/teiler.css
      ${PROJECT_SOURCE_DIR}/resources/web/start.js
      ${PROJECT_SOURCE_DIR}/resources/web/manifest.webmanifest
      ${PROJECT_SOURCE_DIR}/resources/teiler.svg)
  set(copies)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${folder}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
                       DEPENDS ${source} VERBATIM)
    list(APPEND copies ${folder}/${name})
  endforeach()
  # The icons an installed page shows, from the program's own artwork.
  find_program(TEILER_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  foreach(size 192 512)
    set(png ${folder}/icons/teiler-${size}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/icons
                       COMMAND ${TEILER_RSVG_CONVERT} -w ${size} -h ${size}
                               -o ${png} ${PROJECT_SOURCE_DIR}/resources/teiler.svg
                       DEPENDS ${PROJECT_SOURCE_DIR}/resources/teiler.svg VERBATIM)
    list(APPEND copies ${png})
  endforeach()
  add_custom_target(page_files DEPENDS ${copies})
  include(TeilerWebFont)
  teiler_web_font(TARGET page_files DESTINATION ${folder})
  # The service worker lists every other file and is named after their hash:
  # it is written last, after each of them.
  set(worker_template ${PROJECT_SOURCE_DIR}/resources/web/sw.js.in)
  set(worker_script ${PROJECT_SOURCE_DIR}/cmake/TeilerServiceWorker.cmake)
  add_custom_command(OUTPUT ${folder}/sw.js
                     COMMAND ${CMAKE_COMMAND} -DPAGE=${folder} -DTEMPLATE=${worker_template}
                             -P ${worker_script}
                     DEPENDS ${copies} ${TEILER_WEB_FONT} ${TEILER_WEB_FONT_LICENCE}
                             $<TARGET_FILE:${program}> ${worker_template} ${worker_script}
                     VERBATIM)
  add_custom_target(page ALL DEPENDS ${folder}/sw.js)
  add_dependencies(page page_files ${program})
endfunction()
