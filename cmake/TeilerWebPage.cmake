# The page: the program (teiler.js and teiler.wasm) and the static files
# around it, in one folder that any static web server can serve as it is.
#
#   teiler_web_page(<program target> <folder>)
#
# adds the target `page` (part of ALL), which puts into <folder>: index.html,
# teiler.css, start.js and the icon from resources/, the program as the
# target links it, and the web font with its licence (TeilerWebFont.cmake).
include_guard(GLOBAL)

function(teiler_web_page program folder)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder} SUFFIX ".js")
  set(sources
      ${PROJECT_SOURCE_DIR}/resources/web/index.html
      ${PROJECT_SOURCE_DIR}/resources/web/teiler.css
      ${PROJECT_SOURCE_DIR}/resources/web/start.js
      ${PROJECT_SOURCE_DIR}/resources/teiler.svg)
  set(copies)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${folder}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
                       DEPENDS ${source} VERBATIM)
    list(APPEND copies ${folder}/${name})
  endforeach()
  add_custom_target(page ALL DEPENDS ${copies} ${program})
  include(TeilerWebFont OPTIONAL RESULT_VARIABLE font_rules)
  if(font_rules)
    teiler_web_font(TARGET page DESTINATION ${folder})
  endif()
endfunction()
