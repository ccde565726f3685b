# The time of the packages for users: SOURCE_DATE_EPOCH when the caller sets
# it, else the last commit's time; in a tree without git history, the time of
# the newest changelog entry. Read by CPack before it packs
# (TeilerCPackProject.cmake), by the MSI's build step (TeilerMsiBuild.cmake)
# and, as the signing time, by tools/sign-release.sh.
#
#   teiler_source_date_epoch(<out_var> <source_dir>)
#   cmake -D SOURCE_DIR=DIR -P TeilerSourceDate.cmake   (prints it)
function(teiler_source_date_epoch out_var source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY "${source_dir}"
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT epoch MATCHES "^[0-9]+$")
      file(STRINGS "${source_dir}/packaging/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
      string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
      execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package: neither SOURCE_DATE_EPOCH, git nor packaging/changelog gave one")
  endif()
  set(${out_var} "${epoch}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  teiler_source_date_epoch(epoch "${SOURCE_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
