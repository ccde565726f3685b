# The page in the browser engines besides Chromium, each started once for all
# its cases (web_engines/web_engines.py): Firefox ESR headless over WebDriver
# BiDi (web_engines/firefox_bridge.js, whose WebSocket client the fixture
# web_engines_node installs from web_engines/package-lock.json), and WebKitGTK's
# MiniBrowser through WebKitWebDriver on a private headless desktop. Included
# from this folder's CMakeLists.txt for the web build, where
# ${PROJECT_BINARY_DIR}/page is the page.
set(web_engines_dir ${CMAKE_CURRENT_LIST_DIR}/web_engines)
set(web_engines_args --page ${PROJECT_BINARY_DIR}/page --screenshots ${PROJECT_BINARY_DIR}/screenshots)

# npm ci from the lock file, skipped when node_modules already holds it.
add_test(NAME web_engines_node COMMAND bash ${web_engines_dir}/install.sh)
set_tests_properties(web_engines_node PROPERTIES TIMEOUT 300 LABELS acceptance
                     FIXTURES_SETUP web_engines_node)

add_test(NAME web_firefox
         COMMAND /usr/bin/python3 ${web_engines_dir}/web_engines.py --engine firefox ${web_engines_args})
add_test(NAME web_webkit
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/desktop-session.sh --
                 /usr/bin/python3 ${web_engines_dir}/web_engines.py --engine webkit ${web_engines_args})
# Each wait inside is bounded by 30 s; this only catches a hang of the tools.
set_tests_properties(web_firefox PROPERTIES TIMEOUT 600 LABELS acceptance COST 20
                     FIXTURES_REQUIRED web_engines_node)
set_tests_properties(web_webkit PROPERTIES TIMEOUT 600 LABELS acceptance COST 15)
