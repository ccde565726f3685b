# The window start-up benchmark's own programs, meant to be include()d from
# bench/CMakeLists.txt:
#   floor_qt     a plain Qt 6 Widgets window with the program's seven widgets
#   map_timer    times exec -> first top-level MapNotify, reads VmRSS (Xlib)
#   floor_win32  the same window in plain Win32 (Windows builds only; static,
#                -mwindows, stripped)
# bench/window-bench.sh runs them. Sources are found beside this file, so the
# snippet works from whatever directory includes it.

set(_teiler_floors_dir ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  add_executable(floor_win32 WIN32 ${_teiler_floors_dir}/floor_win32.cpp)
  target_link_libraries(floor_win32 PRIVATE user32 gdi32)
  target_link_options(floor_win32 PRIVATE -static -mwindows -s)
  if(COMMAND teiler_warnings)
    teiler_warnings(floor_win32)
  endif()
elseif(NOT CMAKE_CROSSCOMPILING)
  find_package(Qt6 COMPONENTS Widgets)
  if(Qt6Widgets_FOUND)
    add_executable(floor_qt ${_teiler_floors_dir}/floor_qt.cpp)
    target_link_libraries(floor_qt PRIVATE Qt6::Widgets)
    if(COMMAND teiler_warnings)
      teiler_warnings(floor_qt)
    endif()
  else()
    message(WARNING "Qt 6 Widgets not found (qt6-base-dev): floor_qt is not built")
  endif()

  find_package(X11)
  if(X11_FOUND)
    # map_timer is plain C; the project itself only enables C++.
    enable_language(C)
    add_executable(map_timer ${_teiler_floors_dir}/map_timer.c)
    set_target_properties(map_timer PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                                               C_EXTENSIONS OFF)
    target_link_libraries(map_timer PRIVATE X11::X11)
    # teiler_warnings() carries C++-only flags, so the C target gets its own.
    target_compile_options(map_timer PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wsign-conversion)
    if(TEILER_WARNINGS_AS_ERRORS)
      target_compile_options(map_timer PRIVATE -Werror)
    endif()
  else()
    message(WARNING "Xlib not found (libx11-dev): map_timer is not built")
  endif()
endif()

unset(_teiler_floors_dir)
