# The page as a release, for the web build (included from
# tests/acceptance/CMakeLists.txt, where ${PROJECT_BINARY_DIR}/page is the
# page):
# - web_release: the page in headless Chromium, one browser for all cases,
#   each case at an origin of its own (web_release.py serves copies of the
#   page on free ports of its own): kept for use without the network, moved
#   whole to a new release (made from a copy of the page, its sw.js written
#   by cmake/TeilerServiceWorker.cmake), a whole session under the page's
#   content security policy, and the page on hosts as people use them (clean
#   URLs, two releases on one host, an update of the worker alone with a file
#   missing, a first visit, failures at the start and in a wait, the page
#   taken off its host). About 45 s of processor time.
# - reproducible_packages: the page's ZIP (cpack here) against a second build
#   of it (tools/package.sh --preset web) from a copy of the sources, as the
#   other presets check theirs; about 50 s of processor time, compiled at a
#   lower priority so that the browser tests beside it get the processor.
set(web_release_dir ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME web_release
         COMMAND /usr/bin/python3 ${web_release_dir}/web_release.py --page ${PROJECT_BINARY_DIR}/page
                 --screenshots ${PROJECT_BINARY_DIR}/screenshots --cmake ${CMAKE_COMMAND})
# Each wait inside is bounded by 30 s; this only catches a hang of the tools.
set_tests_properties(web_release PROPERTIES TIMEOUT 600 LABELS release COST 30)

add_test(NAME reproducible_packages
         COMMAND nice -n 10 bash ${web_release_dir}/check_reproducible.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR} web)
set_tests_properties(reproducible_packages PROPERTIES TIMEOUT 1800 LABELS release COST 60)
