# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(updater_mingw_prefix x86_64-w64-mingw32)
# The -posix compilers: std::thread and std::mutex need winpthreads, which the
# default -win32 variants of GCC 12 lack. It is linked statically (see below).
set(CMAKE_C_COMPILER ${updater_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${updater_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${updater_mingw_prefix}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${updater_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe with nothing beside it: no compiler or threads DLL to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and build steps that run a built .exe do so through Wine.
find_program(WINE_EXECUTABLE NAMES wine wine64)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()
