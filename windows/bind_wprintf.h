// Included ahead of src/envlist.cpp in envlist.exe: the system's headers are read as usual, then
// the routine's wprintf is bound to envlist's own (output.cpp) in place of the runtime's. (MinGW-w64
// defines wprintf inline in <stdio.h>, over its own printf, so a definition of the same name
// elsewhere could not take its place.)
#include <windows.h>
#include <stdio.h>

#include "output.h"

#undef wprintf
#define wprintf windows_platform::wprintf
