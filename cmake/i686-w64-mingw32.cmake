# Cross build of envlist.exe for 32-bit x86 Windows (cmake/mingw-w64.cmake).
set(ENVLIST_MINGW_TARGET i686-w64-mingw32)
set(ENVLIST_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
