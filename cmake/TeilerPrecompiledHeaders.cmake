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
