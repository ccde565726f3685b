# Hardened and reproducible builds, for every target: the program and the tests
# that run its code are compiled alike. Included once from the top-level
# CMakeLists.txt, before any target is made.
#
# Linux: Debian's hardening set (stack protector, _FORTIFY_SOURCE, format
# checks, PIE, read-only relocations, immediate binding) as dpkg-buildflags
# hands it out, so that a distribution build sets its own through
# DEB_BUILD_MAINT_OPTIONS and the DEB_*_MAINT_* variables; hardening=+all
# unless the caller chose. What it leaves out is added here: on Debian 12
# -fstack-clash-protection and -fcf-protection, without dpkg-buildflags all of
# it. Optimisation, debug information and prefix maps stay with CMake.
#
# The sanitizer build leaves out _FORTIFY_SOURCE: its checking wrappers
# (__memcpy_chk and the like) go round the sanitizers' interceptors, so
# AddressSanitizer would miss the very accesses it is there to catch. Builds
# without optimisation leave it out too: glibc's headers refuse it there.
#
# Windows: the stack protector, whose guard and failure routine come from
# src/app/stack_guard_win32.cpp (mingw-w64's libssp seeds its guard through
# advapi32.dll, a DLL the program does without); dynamic base, high-entropy
# addresses and NX stated rather than left to the linker's defaults; no time
# stamp in the PE header.
#
# Everywhere: the source and build folders get fixed names in all the compiler
# writes (debug information, __FILE__), so the folder of a build leaves no
# trace, not even in the GNU build id that the stripped program keeps.
include_guard(GLOBAL)

# Only C and C++ take these; windres, which compiles the Windows resources, does not.
function(_teiler_compile_flags)
  foreach(flag IN LISTS ARGN)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
  endforeach()
endfunction()

# GCC and clang both try the longest matching prefix first, so a build folder
# inside the source folder gets its own name.
_teiler_compile_flags(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# A folder made on the way to an installed file gets the same mode whatever the
# umask of the build, so the packages do too.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The hardening flags dpkg-buildflags gives for VARIABLE (CPPFLAGS, CXXFLAGS,
# LDFLAGS), without optimisation, debug information and prefix maps.
function(_teiler_dpkg_buildflags variable out)
  set(${out} "" PARENT_SCOPE)
  find_program(TEILER_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT TEILER_DPKG_BUILDFLAGS)
    return()
  endif()
  set(options DEB_BUILD_MAINT_OPTIONS=hardening=+all)
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(options "DEB_BUILD_MAINT_OPTIONS=$ENV{DEB_BUILD_MAINT_OPTIONS}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${options} ${TEILER_DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  separate_arguments(value UNIX_COMMAND "${value}")
  list(FILTER value EXCLUDE REGEX "^-(g|O)|^-f(file|debug|macro)-prefix-map=")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Appends to the list LIST_VAR each FLAG whose kind (PATTERN) it has no flag of.
#   _teiler_add_missing(<list_var> [<pattern> <flag>]...)
function(_teiler_add_missing list_var)
  set(flags ${${list_var}})
  while(ARGN)
    list(POP_FRONT ARGN pattern flag)
    set(same_kind ${flags})
    list(FILTER same_kind INCLUDE REGEX "${pattern}")
    if(NOT same_kind)
      list(APPEND flags ${flag})
    endif()
  endwhile()
  set(${list_var} ${flags} PARENT_SCOPE)
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  _teiler_dpkg_buildflags(CPPFLAGS cppflags)
  _teiler_dpkg_buildflags(CXXFLAGS cxxflags)
  _teiler_dpkg_buildflags(LDFLAGS ldflags)
  set(compile_flags ${cppflags} ${cxxflags})
  _teiler_add_missing(compile_flags
    "^-f(no-)?stack-protector" -fstack-protector-strong
    "^-[DU]_FORTIFY_SOURCE" -D_FORTIFY_SOURCE=2
    "^-Wformat(=|$)" -Wformat
    "^-W(no-)?(error=)?format-security$" -Werror=format-security
    "^-f(no-)?stack-clash-protection$" -fstack-clash-protection
    "^-f(no-)?(pie|PIE|pic|PIC)$" -fPIE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    _teiler_add_missing(compile_flags "^-f(no-)?cf-protection" -fcf-protection)
  endif()
  _teiler_add_missing(ldflags
    "^-(no-)?pie$" -pie
    "^-Wl,-z,(no)?relro$" -Wl,-z,relro
    "^-Wl,-z,(now|lazy)$" -Wl,-z,now)

  set(fortify ${compile_flags})
  list(FILTER fortify INCLUDE REGEX "_FORTIFY_SOURCE")
  list(FILTER compile_flags EXCLUDE REGEX "_FORTIFY_SOURCE")
  _teiler_compile_flags(${compile_flags})
  add_link_options(${ldflags})
  list(JOIN compile_flags " " shown)
  list(JOIN ldflags " " shown_ld)
  message(STATUS "Hardening: ${shown}; linking: ${shown_ld}")
  if(NOT TEILER_SANITIZE)
    foreach(flag IN LISTS fortify)
      add_compile_options(
        $<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:${flag}>)
    endforeach()
    message(STATUS "Hardening, optimised builds: ${fortify}")
  endif()
elseif(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  _teiler_compile_flags(-fstack-protector-strong)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--no-insert-timestamp)
  # Every program gets the guard; linking it, and not -fstack-protector, keeps
  # libssp out: a missing guard is a link error, not a quiet extra DLL.
  add_library(stack_guard STATIC ${CMAKE_SOURCE_DIR}/src/app/stack_guard_win32.cpp)
  teiler_warnings(stack_guard)
  link_libraries(stack_guard)
endif()
