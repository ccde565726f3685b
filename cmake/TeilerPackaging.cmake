# Packages for users: a Debian package on Linux, a ZIP with the program and a
# short German read-me for Windows, a ZIP with the page for browsers. `cpack`
# in the build folder makes them.
# For Windows also a Windows Installer package, made by every build
# (TeilerMsi.cmake).
set(CPACK_PACKAGE_NAME teiler)
set(CPACK_PACKAGE_VENDOR "Teiler developers")
set(CPACK_PACKAGE_CONTACT "Teiler developers <teiler@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every divisor of a whole number")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# The same package from the same commit, wherever it is built: member times,
# gzip headers and time zone before CPack packs; member order and the .deb's
# Installed-Size after.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TeilerCPackProject.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TeilerCPackRepack.cmake)
set(CPACK_TEILER_SOURCE_DIR ${PROJECT_SOURCE_DIR})

if(EMSCRIPTEN)
  # The page as a ZIP, its files at the top: unpacked into any folder a
  # static web server serves, it is the program in the browser.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME teiler-${PROJECT_VERSION}-web)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES OFF)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/page/ DESTINATION .)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME teiler-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # teiler.exe is stripped when it is linked (the windows preset). Stripped
  # again, it would get a time stamp and a checksum in its PE header, and the
  # ZIP would carry other bytes than the Windows Installer package, which
  # takes the built file.
  set(CPACK_STRIP_FILES OFF)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/LIESMICH.txt DESTINATION .)
  # The signed teiler.exe in place of the built one, when tools/sign-release.sh
  # names it.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TeilerCPackSigned.cmake)
  include(TeilerMsi)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window is laid out in the widths of Arial; Liberation Sans has them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Teiler developers <teiler@example.org>")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Teiler einer Zahl is a small desktop program: type a whole number,\nclick \"Berechnen\", and it lists every divisor in ascending order, one\nnumbered line per divisor. Decimal, hexadecimal, binary and octal entries\nare understood.")
  # What Debian expects beside the program: copyright and changelog.
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog} DESTINATION share/doc/teiler)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/teiler.metainfo.xml DESTINATION share/metainfo)
  set(manpage ${CMAKE_BINARY_DIR}/teiler.1.gz)
  add_custom_command(OUTPUT ${manpage}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/teiler.1 > ${manpage}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/teiler.1 VERBATIM)
  add_custom_target(package_manpage ALL DEPENDS ${manpage})
  install(FILES ${manpage} DESTINATION share/man/man1)
endif()

# Values reach the generated CPack configuration escaped, so that quotes in
# them stay quotes.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
