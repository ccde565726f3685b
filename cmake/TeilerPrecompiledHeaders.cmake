# teiler_precompile_headers(TARGET HEADER...): parses the big third-party
# headers (Qt's, GoogleTest's) once per target instead of once per file.
#
# With clang only, that is in the sanitizer build. GCC 12 is left alone: through
# a precompiled header it reports false -Warray-bounds findings inside
# libstdc++'s string code, which -Werror turns into a failed build, and the
# mingw-w64 build took longer with one than without. So the program and
# packages we ship (both built by GCC) are compiled header by header, as ever.
option(TEILER_PRECOMPILED_HEADERS "Precompile third-party headers where the compiler is clang" ON)

function(teiler_precompile_headers target)
  if(TEILER_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# teiler_test_headers(TARGET HEADER...): the same for a test program, and
# where GCC builds it, its files are compiled as one (a unity build), which
# parses the headers once as well, at -O1 and without debug information: a
# test program's own code needs no more, and GCC takes about half the time
# over it (the code under test, in the libraries, is compiled as it ships).
# Test programs only: what we ship keeps being compiled file by file, with the
# build's flags. The sanitizer build (clang) compiles every test file on its
# own, but with the precompiled header first, which stands in for the headers
# it holds; tools/tidy.py parses every test file on its own and without one
# (the Win32 ones too, which only the unity build compiles), so a file that
# builds only beside another, or only with the precompiled header, fails there.
function(teiler_test_headers target)
  if(ARGN)
    teiler_precompile_headers(${target} ${ARGN})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    target_compile_options(${target} PRIVATE -O1 -g0)
  endif()
endfunction()
