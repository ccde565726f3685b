# The build step of the target `msi` (TeilerMsi.cmake), run with cmake -P:
# takes the package's time (TeilerSourceDate.cmake) and the commit built from
# git, and hands them to tools/build-msi.py. Without git history the commit
# is "none"; the package code then still follows the package's content.
#
#   cmake -D INPUTS=BUILD/msi-inputs.cmake -D PROGRAM=teiler.exe -D WORK_DIR=DIR
#         -D OUTPUT=MSI -P TeilerMsiBuild.cmake
# INPUTS, written by the build, names the sources, the icon, the version and
# the upgrade code.
include("${INPUTS}")
include(${CMAKE_CURRENT_LIST_DIR}/TeilerSourceDate.cmake)
teiler_source_date_epoch(epoch "${SOURCE_DIR}")
execute_process(COMMAND git rev-parse --verify HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit MATCHES "^[0-9a-f]+$")
  set(commit none)
endif()
execute_process(
  COMMAND "${PYTHON}" "${SOURCE_DIR}/tools/build-msi.py" --wxs "${SOURCE_DIR}/packaging/teiler.wxs"
          --program "${PROGRAM}" --readme "${SOURCE_DIR}/packaging/LIESMICH.txt" --icon "${ICON}"
          --version "${VERSION}" --upgrade-code "${UPGRADE_CODE}" --epoch "${epoch}"
          --commit "${commit}" --work "${WORK_DIR}" --output "${OUTPUT}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The Windows Installer package could not be built")
endif()
