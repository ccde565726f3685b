# Writes the page's service worker, sw.js, into a page folder: the list of
# the page's files and a release name made of their hash, so that any change
# to any file is a new release.
#   cmake -DPAGE=<folder> -DTEMPLATE=<sw.js.in> -P TeilerServiceWorker.cmake
file(GLOB_RECURSE files RELATIVE "${PAGE}" "${PAGE}/*")
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(hashes "")
set(quoted "")
foreach(file IN LISTS files)
  file(SHA256 "${PAGE}/${file}" hash)
  string(APPEND hashes "${hash}  ${file}\n")
  list(APPEND quoted "\"${file}\"")
endforeach()
string(SHA256 RELEASE "${hashes}")
string(SUBSTRING "${RELEASE}" 0 16 RELEASE)
list(JOIN quoted ", " FILES)
configure_file("${TEMPLATE}" "${PAGE}/sw.js" @ONLY)
