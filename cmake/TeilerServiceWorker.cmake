# Writes the page's service worker, sw.js, into a page folder: the page's
# files with the SHA-256 of each, and a release name made of them and of the
# worker's own code, so that any change to any file, or to the worker alone,
# is a new release. The install keeps the files a page's load asks for
# (AHEAD); the others, the icons an installed app shows (the browser asks
# for them when the page is installed, online) and the face's licence, are
# kept when they are first asked for, so a first visit downloads nothing it
# does not show.
#   cmake -DPAGE=<folder> -DTEMPLATE=<sw.js.in> -P TeilerServiceWorker.cmake
file(GLOB_RECURSE files RELATIVE "${PAGE}" "${PAGE}/*")
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(hashes "")
set(hashed "")
set(ahead "")
foreach(file IN LISTS files)
  file(SHA256 "${PAGE}/${file}" hash)
  string(APPEND hashes "${hash}  ${file}\n")
  list(APPEND hashed "\"${file}\": \"${hash}\"")
  if(NOT file MATCHES "^icons/|\\.txt$")
    list(APPEND ahead "\"${file}\"")
  endif()
endforeach()
list(JOIN ahead ", " AHEAD)
file(SHA256 "${TEMPLATE}" worker)
string(APPEND hashes "${worker}  sw.js\nkept ahead: ${AHEAD}\n")
string(SHA256 RELEASE "${hashes}")
string(SUBSTRING "${RELEASE}" 0 16 RELEASE)
list(JOIN hashed ",\n  " HASHES)
set(HASHES "\n  ${HASHES}\n")
configure_file("${TEMPLATE}" "${PAGE}/sw.js" @ONLY)
