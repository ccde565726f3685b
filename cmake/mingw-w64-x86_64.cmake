# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model:
# std::thread and std::mutex work). Packages: g++-mingw-w64-x86-64-posix and
# binutils-mingw-w64-x86-64.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
#
# Programs are linked statically (C and C++ run-time included), so an .exe
# needs nothing beside the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_teiler_triplet x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${_teiler_triplet}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${_teiler_triplet}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${_teiler_triplet}-windres REQUIRED)
find_program(CMAKE_AR ${_teiler_triplet}-gcc-ar-posix REQUIRED)
find_program(CMAKE_RANLIB ${_teiler_triplet}-gcc-ranlib-posix REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_teiler_triplet})
# Host programs (bash, rsvg-convert, icotool, wine) come from the build machine;
# headers and libraries only from the target's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
unset(_teiler_triplet)
