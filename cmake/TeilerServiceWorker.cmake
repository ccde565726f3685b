# Writes the page's service worker, sw.js, into a page folder: the page's
# files with the SHA-256 of each, and a release name made of them and of the
# worker's own code, so that any change to any file, or to the worker alone,
# is a new release.
#   cmake -DPAGE=<folder> -DTEMPLATE=<sw.js.in> -P TeilerServiceWorker.cmake
file(GLOB_RECURSE files RELATIVE "${PAGE}" "${PAGE}/*")
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(hashes "")
set(hashed "")
foreach(file IN LISTS files)
  file(SHA256 "${PAGE}/${file}" hash)
  string(APPEND hashes "${hash}  ${file}\n")
  list(APPEND hashed "\"${file}\": \"${hash}\"")
endforeach()
file(SHA256 "${TEMPLATE}" worker)
string(APPEND hashes "${worker}  sw.js\n")
string(SHA256 RELEASE "${hashes}")
string(SUBSTRING "${RELEASE}" 0 16 RELEASE)
list(JOIN hashed ",\n  " HASHES)
set(HASHES "\n  ${HASHES}\n")
configure_file("${TEMPLATE}" "${PAGE}/sw.js" @ONLY)
