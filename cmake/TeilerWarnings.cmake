# Warnings for our own targets only: third-party code keeps its own flags.
function(teiler_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
    -Wzero-as-null-pointer-constant -Wredundant-decls)
  # Clang names identifiers reserved to the implementation (_Upper, __any):
  # the sanitize and web builds compile every file but the Win32 ones so.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wreserved-identifier)
  endif()
  if(TEILER_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
