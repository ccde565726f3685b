# Run by cpack after it staged the files of a package and before it packs
# them (CPACK_PRE_BUILD_SCRIPTS, set in TeilerPackaging.cmake). Only when the
# caller names a signed program, as tools/sign-release.sh does with
#   cpack -D CPACK_TEILER_SIGNED_PROGRAM=/path/to/teiler.exe
# the staged teiler.exe is replaced by it; the staged file keeps its name,
# place and mode, so the package differs from the unsigned one in that
# file's bytes alone. Without it nothing is done.
if(NOT CPACK_TEILER_SIGNED_PROGRAM)
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/teiler.exe")
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one staged teiler.exe in ${CPACK_TEMPORARY_DIRECTORY}, found: ${staged}")
endif()
# Written into the staged file, which keeps the mode the install gave it.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${CPACK_TEILER_SIGNED_PROGRAM}" OUTPUT_FILE "${staged}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Could not copy ${CPACK_TEILER_SIGNED_PROGRAM} to ${staged}")
endif()
