# Run by cpack after it made a package (CPACK_POST_BUILD_SCRIPTS, set in
# TeilerPackaging.cmake). CPack takes two things from the file system the
# package was staged on, and file systems differ in both:
# - a ZIP's members come in the order the folder lists them (ext4 orders names
#   by a hash seeded anew for each file system, tmpfs lists the newest first):
#   the ZIP is written again with its members sorted by name;
# - a .deb's Installed-Size adds up the sizes the file system gives its folders
#   (4 KiB each on ext4, a few bytes on tmpfs): dpkg-deb builds the package
#   again from what CPack put in it, with Installed-Size counted as
#   dpkg-gencontrol counts it, each file rounded up to KiB and each folder 1.
# Both keep the times SOURCE_DATE_EPOCH gives (TeilerCPackProject.cmake).

function(_teiler_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE error OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

function(_teiler_sorted_zip zip)
  set(base "${CPACK_TEMPORARY_DIRECTORY}")
  if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    set(base "${CPACK_TOPLEVEL_DIRECTORY}")
  endif()
  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${base}" "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT members)
  list(JOIN members "\n" lines)
  set(list_file "${CPACK_TOPLEVEL_DIRECTORY}/zip-members.txt")
  file(WRITE "${list_file}" "${lines}\n")
  file(REMOVE "${zip}")
  _teiler_run(${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip "--files-from=${list_file}"
              WORKING_DIRECTORY "${base}")
endfunction()

function(_teiler_rebuilt_deb deb)
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${root}")
  _teiler_run(dpkg-deb --raw-extract "${deb}" "${root}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "${root}/DEBIAN" control_part)
    if(control_part EQUAL 0)
      continue()
    elseif(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  # Made under the caller's umask; it becomes the control archive's top folder.
  file(CHMOD "${root}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _teiler_run(dpkg-deb --root-owner-group -Zgzip --build "${root}" "${deb}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    _teiler_sorted_zip("${package}")
  elseif(package MATCHES "\\.deb$")
    _teiler_rebuilt_deb("${package}")
  endif()
endforeach()
