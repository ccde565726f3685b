# The page: the program (teiler.js and teiler.wasm) and the static files
# around it, in one folder that any static web server can serve as it is.
#
#   teiler_web_page(<program target> <folder>)
#
# adds the target `page` (part of ALL), which puts into <folder>: index.html,
# teiler.css, start.js, the manifest and the icon from resources/ with the
# icon rendered for installed pages, the program as the target links it, the
# web font with its licence (TeilerWebFont.cmake), and last the service
# worker that keeps them (TeilerServiceWorker.cmake); and, where the
# program has a checked build (teiler_web_waits), <folder>-checked: the same
# page with that program, for the tests.
include_guard(GLOBAL)

# Asyncify only where the program waits:
#
#   teiler_web_waits(<program target>)
#
# links the program a second time as it leaves the linker (no optimisation,
# its functions' names kept: <program>_wait_graph, in wait-graph/), derives
# from it the functions that can be on the stack while the page waits
# (tools/wait_paths.py: the callers of the waiting calls, through direct,
# indirect and exception-handling calls), and has Asyncify transform only
# those in the program. The list is made anew whenever the program changes.
#
# Where the tests are built, it also links <program>_checked (in checked/),
# the same program with Asyncify's own assertions: a function that unwinds or
# winds up through a function left as it is stops the program with a trap
# there, where the release would go on with a corrupted stack. The page of
# the tests (page-checked, teiler_web_page) runs it; a build of the packages
# alone (tools/package.sh) makes neither.
find_program(TEILER_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(TEILER_WASM_DIS wasm-dis NO_CMAKE_FIND_ROOT_PATH REQUIRED)

function(teiler_web_waits program)
  get_target_property(sources ${program} SOURCES)
  get_target_property(definitions ${program} COMPILE_DEFINITIONS)
  set(waits ${CMAKE_CURRENT_BINARY_DIR}/${program}-waits.txt)
  set(variants wait_graph)
  if(TEILER_BUILD_TESTS)
    list(APPEND variants checked)
  endif()
  foreach(variant ${variants})
    add_executable(${program}_${variant} ${sources})
    target_link_libraries(${program}_${variant} PRIVATE ui)
    target_compile_definitions(${program}_${variant} PRIVATE ${definitions})
    teiler_warnings(${program}_${variant})
    string(REPLACE "_" "-" folder ${variant})
    set_target_properties(${program}_${variant} PROPERTIES OUTPUT_NAME ${program} SUFFIX ".js"
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
  endforeach()
  # As the linker leaves it: no optimisation yet, the names kept, nothing
  # transformed (the list names one function, which the graph does not need).
  target_link_options(${program}_wait_graph PRIVATE -O0 --profiling-funcs "SHELL:-s ASYNCIFY_ONLY=[main]")
  add_custom_command(OUTPUT ${waits}
                     COMMAND ${TEILER_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/wait_paths.py
                             --wasm-dis ${TEILER_WASM_DIS}
                             $<TARGET_FILE_DIR:${program}_wait_graph>/${program}.wasm ${waits}
                     DEPENDS ${program}_wait_graph ${PROJECT_SOURCE_DIR}/tools/wait_paths.py
                     COMMENT "Listing the functions of ${program} that can be on the stack while it waits"
                     VERBATIM)
  add_custom_target(${program}_waits DEPENDS ${waits})
  set(linked ${program})
  if(TARGET ${program}_checked)
    list(APPEND linked ${program}_checked)
    target_link_options(${program}_checked PRIVATE "SHELL:-s BINARYEN_EXTRA_PASSES=--pass-arg=asyncify-asserts")
  endif()
  foreach(target ${linked})
    target_link_options(${target} PRIVATE "SHELL:-s ASYNCIFY_ONLY=@${waits}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${waits})
    add_dependencies(${target} ${program}_waits)
  endforeach()
endfunction()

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
  # The page of the tests: the same files with the program that checks its
  # waits (teiler_web_waits), and a worker of its own for them.
  if(TARGET ${program}_checked)
    set(checked ${folder}-checked)
    add_custom_command(OUTPUT ${checked}/sw.js
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${checked}
                       COMMAND ${CMAKE_COMMAND} -E copy_directory ${folder} ${checked}
                       COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}_checked>
                               $<TARGET_FILE_DIR:${program}_checked>/${program}.wasm ${checked}
                       COMMAND ${CMAKE_COMMAND} -DPAGE=${checked} -DTEMPLATE=${worker_template}
                               -P ${worker_script}
                       DEPENDS ${folder}/sw.js $<TARGET_FILE:${program}_checked>
                       VERBATIM)
    add_custom_target(page_checked ALL DEPENDS ${checked}/sw.js)
    add_dependencies(page_checked page ${program}_checked)
  endif()
endfunction()
