# Cross-building for 64-bit Windows with the MinGW-w64 compilers (the POSIX
# thread model, whose libstdc++ has std::thread and friends), and running
# what was built under Wine, e.g.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLUCIDA_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${PELLUCIDA_MINGW_PREFIX}-gcc-posix ${PELLUCIDA_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PELLUCIDA_MINGW_PREFIX}-g++-posix ${PELLUCIDA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PELLUCIDA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLUCIDA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in (the C++ runtime, libgcc, winpthread), so that the
# programs run on a bare Windows with no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs, the tests among them, run under Wine: in a Wine prefix
# of the build's own (made at the first start, in some seconds), quietly,
# and without offering to install .NET or a browser engine. Without the
# address randomisation of Linux (setarch -R, which the programs Wine starts
# from them inherit): a Wine without its preloader otherwise fails now and
# then to start a program, when the kernel has put something where Windows
# keeps its shared user data ("failed to map the shared user data").
find_program(PELLUCIDA_WINE NAMES wine wine64)
find_program(PELLUCIDA_SETARCH NAMES setarch)
if(PELLUCIDA_WINE)
  set(PELLUCIDA_FIXED_ADDRESSES)
  if(PELLUCIDA_SETARCH)
    set(PELLUCIDA_FIXED_ADDRESSES ${PELLUCIDA_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${PELLUCIDA_FIXED_ADDRESSES} ${PELLUCIDA_WINE})
endif()
