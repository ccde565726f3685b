# The page's web font: Liberation Sans, the face of the layout's widths, as
# "Teiler Sans" in WOFF2, cut down to the characters the page shows, with its
# licence beside it (tools/web-font.py says what is kept and why it is
# renamed). Made at build time from Debian's fonts-liberation2; the same bytes
# every time.
#
#   teiler_web_font(TARGET <target> DESTINATION <dir>)
#
# adds the rules that make <dir>/fonts/TeilerSans-Regular.woff2 and
# <dir>/fonts/OFL.txt (a relative <dir> is taken in the current binary
# folder), remade only when the face, its copyright file or the script
# change, and makes <target> depend on them. Sets TEILER_WEB_FONT and
# TEILER_WEB_FONT_LICENCE in the caller's scope to the two files' paths.
#
# Host tools: python3 with python3-fonttools and python3-brotli (Debian's
# /usr/bin/python3, where the packages are), fonts-liberation2.

include_guard(GLOBAL)

set(TEILER_WEB_FONT_SOURCE /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
    CACHE FILEPATH "The face the page's web font is made from (Debian package fonts-liberation2)")
set(TEILER_WEB_FONT_COPYRIGHT /usr/share/doc/fonts-liberation2/copyright
    CACHE FILEPATH "The copyright and licence of that face (Debian package fonts-liberation2)")

function(teiler_web_font)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;DESTINATION" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_TARGET OR NOT arg_DESTINATION)
    message(FATAL_ERROR "usage: teiler_web_font(TARGET <target> DESTINATION <dir>)")
  endif()
  if(NOT TARGET ${arg_TARGET})
    message(FATAL_ERROR "teiler_web_font: no target ${arg_TARGET}")
  endif()
  foreach(file IN ITEMS "${TEILER_WEB_FONT_SOURCE}" "${TEILER_WEB_FONT_COPYRIGHT}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "teiler_web_font: ${file} not found; install the Debian package fonts-liberation2")
    endif()
  endforeach()

  # Debian's python3 has the Debian packages' modules, whatever python3 comes
  # first on the PATH; NO_CMAKE_FIND_ROOT_PATH keeps a cross toolchain's
  # sysroot settings from hiding it.
  find_program(TEILER_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TEILER_FONT_PYTHON)
    find_program(TEILER_FONT_PYTHON NAMES python3 NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(NOT TEILER_FONT_PYTHON)
    message(FATAL_ERROR "teiler_web_font: python3 not found; install the Debian package python3")
  endif()
  execute_process(COMMAND "${TEILER_FONT_PYTHON}" -c "import fontTools.subset, brotli"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    message(FATAL_ERROR "teiler_web_font: ${TEILER_FONT_PYTHON} cannot read fonts or write WOFF2; "
                        "install the Debian packages python3-fonttools and python3-brotli")
  endif()

  cmake_path(ABSOLUTE_PATH arg_DESTINATION BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE OUTPUT_VARIABLE dir)
  set(font "${dir}/fonts/TeilerSans-Regular.woff2")
  set(licence "${dir}/fonts/OFL.txt")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/web-font.py")
  cmake_path(NORMAL_PATH script)
  add_custom_command(
    OUTPUT "${font}" "${licence}"
    COMMAND "${TEILER_FONT_PYTHON}" "${script}"
            --source "${TEILER_WEB_FONT_SOURCE}" --copyright "${TEILER_WEB_FONT_COPYRIGHT}"
            --output "${font}" --licence "${licence}"
    DEPENDS "${script}" "${TEILER_WEB_FONT_SOURCE}" "${TEILER_WEB_FONT_COPYRIGHT}"
    COMMENT "Making the web font ${font}"
    VERBATIM)
  add_custom_target(${arg_TARGET}_web_font DEPENDS "${font}" "${licence}")
  add_dependencies(${arg_TARGET} ${arg_TARGET}_web_font)
  set(TEILER_WEB_FONT "${font}" PARENT_SCOPE)
  set(TEILER_WEB_FONT_LICENCE "${licence}" PARENT_SCOPE)
endfunction()
