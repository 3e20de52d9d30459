# The cross build of envlist for Windows with Debian's MinGW-w64 compilers, for the target that the
# including toolchain file names (ENVLIST_MINGW_TARGET, ENVLIST_MINGW_PROCESSOR). The -posix thread
# model is the one GoogleTest builds with. Programs built here run under Wine, through
# windows/wine-run.sh, wherever CMake or CTest would run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ENVLIST_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${ENVLIST_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ENVLIST_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ENVLIST_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ENVLIST_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run.sh)
