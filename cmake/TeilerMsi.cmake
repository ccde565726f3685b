# The Windows Installer package teiler-<version>-win64.msi, built beside the
# ZIP from the same teiler.exe by the target `msi` (part of ALL): wixl compiles
# packaging/teiler.wxs, tools/build-msi.py makes the result the same for the
# same commit. The step runs at every build, as the commit may have changed
# without any file; the package is written again only when its bytes change.
#
# Sets TEILER_MSI to the package's path. Host tools: wixl and msitools
# (Debian packages wixl and msitools), python3.

# The same for every version of the program, for ever: it is how Windows
# Installer knows that a newer version replaces an older one.
set(TEILER_MSI_UPGRADE_CODE 9F013774-D45D-4A10-BAFA-40CD226785EC)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(tool_pkg IN ITEMS "WIXL;wixl;wixl" "MSIBUILD;msibuild;msitools" "MSIINFO;msiinfo;msitools")
  list(GET tool_pkg 0 tool)
  list(GET tool_pkg 1 program)
  list(GET tool_pkg 2 pkg)
  find_program(TEILER_${tool} ${program} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TEILER_${tool})
    message(FATAL_ERROR "${program} not found; install the Debian package ${pkg}")
  endif()
endforeach()

set(TEILER_MSI ${CMAKE_BINARY_DIR}/teiler-${PROJECT_VERSION}-win64.msi)
# What the build step takes besides the program, for this target and for
# tools/sign-release.sh, which builds the package again from a signed teiler.exe.
set(TEILER_MSI_INPUTS ${CMAKE_BINARY_DIR}/msi-inputs.cmake)
file(GENERATE OUTPUT ${TEILER_MSI_INPUTS} CONTENT
"set(SOURCE_DIR [[${PROJECT_SOURCE_DIR}]])
set(PYTHON [[${Python3_EXECUTABLE}]])
set(ICON [[$<TARGET_PROPERTY:teiler_icons,TEILER_ICON_ICO>]])
set(VERSION [[${PROJECT_VERSION}]])
set(UPGRADE_CODE [[${TEILER_MSI_UPGRADE_CODE}]])
")
add_custom_target(msi ALL
  COMMAND ${CMAKE_COMMAND} -D INPUTS=${TEILER_MSI_INPUTS} -D PROGRAM=$<TARGET_FILE:teiler>
          -D WORK_DIR=${CMAKE_BINARY_DIR}/msi -D OUTPUT=${TEILER_MSI}
          -P ${PROJECT_SOURCE_DIR}/cmake/TeilerMsiBuild.cmake
  BYPRODUCTS ${TEILER_MSI}
  COMMENT "Windows Installer package ${TEILER_MSI}"
  VERBATIM)
add_dependencies(msi teiler teiler_icons)
