# Application icon: renders resources/teiler.svg and resources/teiler-small.svg
# into PNGs and a Windows .ico at build time, with tools/render-icons.sh.
#
#   include(TeilerIcons)
#   teiler_icons(<out_dir>)
#
# <out_dir> is taken relative to the current binary directory and must lie in
# the build tree. The function adds the target `teiler_icons` (part of ALL)
# and sets in the caller's scope:
#   TEILER_ICON_DIR   absolute <out_dir>
#   TEILER_ICON_ICO   <out_dir>/teiler.ico (256 px as PNG, 128..16 px as BMP)
#   TEILER_ICON_PNGS  <out_dir>/teiler-<N>.png for N = 256 128 48 40 32 24 20 16
# and gives the target the property TEILER_ICON_ICO, the .ico's path, for
# those in other folders.
#
# Only host tools run (bash, rsvg-convert, icotool), so it works the same in a
# native build and in a cross build for Windows. A target that embeds the icon
# should add_dependencies() on `teiler_icons`.

include_guard(GLOBAL)

# Remember where the sources are: inside the function CMAKE_CURRENT_LIST_DIR
# names the caller's directory, not this file's.
get_filename_component(_teiler_icons_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set_property(GLOBAL PROPERTY TEILER_ICONS_SOURCE_ROOT "${_teiler_icons_root}")
unset(_teiler_icons_root)

function(teiler_icons out_dir)
  if(NOT ARGC EQUAL 1)
    message(FATAL_ERROR "teiler_icons: expected exactly one argument, the output directory")
  endif()
  if(TARGET teiler_icons)
    message(FATAL_ERROR "teiler_icons: called twice; the target teiler_icons exists already")
  endif()

  get_property(root GLOBAL PROPERTY TEILER_ICONS_SOURCE_ROOT)
  set(script "${root}/tools/render-icons.sh")
  set(svgs "${root}/resources/teiler.svg" "${root}/resources/teiler-small.svg")
  foreach(file IN LISTS svgs ITEMS "${script}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "teiler_icons: missing ${file}")
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH out_dir BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE OUTPUT_VARIABLE dir)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${dir}" NORMALIZE in_build_tree)
  if(NOT in_build_tree)
    message(FATAL_ERROR "teiler_icons: ${dir} is outside the build tree ${CMAKE_BINARY_DIR}")
  endif()

  # Host programs: NO_CMAKE_FIND_ROOT_PATH keeps a cross toolchain's sysroot
  # settings from hiding them.
  find_program(TEILER_BASH bash NO_CMAKE_FIND_ROOT_PATH)
  find_program(TEILER_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH)
  find_program(TEILER_ICOTOOL icotool NO_CMAKE_FIND_ROOT_PATH)
  foreach(tool_pkg IN ITEMS "BASH;bash" "RSVG_CONVERT;librsvg2-bin" "ICOTOOL;icoutils")
    list(GET tool_pkg 0 tool)
    list(GET tool_pkg 1 pkg)
    if(NOT TEILER_${tool})
      message(FATAL_ERROR "teiler_icons: ${tool} not found; install the Debian package ${pkg}")
    endif()
  endforeach()

  set(pngs "")
  foreach(size IN ITEMS 256 128 48 40 32 24 20 16)
    list(APPEND pngs "${dir}/teiler-${size}.png")
  endforeach()
  set(ico "${dir}/teiler.ico")

  add_custom_command(
    OUTPUT ${pngs} "${ico}"
    COMMAND "${CMAKE_COMMAND}" -E env
            "RSVG_CONVERT=${TEILER_RSVG_CONVERT}" "ICOTOOL=${TEILER_ICOTOOL}"
            "${TEILER_BASH}" "${script}" "${dir}"
    DEPENDS ${svgs} "${script}"
    COMMENT "Rendering the application icon into ${dir}"
    VERBATIM)
  add_custom_target(teiler_icons ALL DEPENDS ${pngs} "${ico}")
  set_property(TARGET teiler_icons PROPERTY TEILER_ICON_ICO "${ico}")

  set(TEILER_ICON_DIR "${dir}" PARENT_SCOPE)
  set(TEILER_ICON_ICO "${ico}" PARENT_SCOPE)
  set(TEILER_ICON_PNGS "${pngs}" PARENT_SCOPE)
endfunction()
