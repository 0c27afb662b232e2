# Cross-compiling zarvo.exe with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZARVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARVO_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZARVO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run under Wine (test discovery, test runs).
find_program(ZARVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZARVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVO_WINE})
endif()
