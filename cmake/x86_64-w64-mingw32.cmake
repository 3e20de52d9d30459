# Cross build of envlist64.exe for 64-bit x86 Windows, x64 (cmake/mingw-w64.cmake); wine64 runs its
# programs.
set(ENVLIST_MINGW_TARGET x86_64-w64-mingw32)
set(ENVLIST_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
