// Included ahead of src/envlist.cpp in the tests of the routine: the system's headers are read
// as usual, then the five operations (and the entry routine's name) are bound to the fake.
#include <windows.h>
#include <stdio.h>

#include "fake_winapi.h"

#undef GetEnvironmentStringsW
#undef FreeEnvironmentStringsW
#undef lstrlenW
#undef GetLastError
#undef wprintf
#define GetEnvironmentStringsW fake::GetEnvironmentStringsW
#define FreeEnvironmentStringsW fake::FreeEnvironmentStringsW
#define lstrlenW fake::lstrlenW
#define GetLastError fake::GetLastError
#define wprintf fake::wprintf
#define wmain fake::routine
