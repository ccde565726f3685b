# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE, set in
# TeilerPackaging.cmake): what makes two packages of the same commit the same.
#
# With SOURCE_DATE_EPOCH set, CPack gives every member of the .deb and the .zip
# that time, and leaves the time out of the gzip headers. It is the last
# commit's time unless the caller sets it; in a tree without git history, the
# time of the newest changelog entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_TEILER_SOURCE_DIR}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_TEILER_SOURCE_DIR}/packaging/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package: neither git nor packaging/changelog gave one")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# A ZIP member's DOS date and time are local: in UTC they are the same everywhere.
set(ENV{TZ} UTC)
