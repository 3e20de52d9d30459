// The system calls through which envlist.exe's wprintf (windows/output.cpp) finds and writes standard
// output, played by output_probe.cpp from a script, so that the tests can give it devices and
// failures that Wine cannot make: a character device that is no console, a write that fails once
// and would succeed afterwards. output_seam.h binds windows/output.cpp's calls to these.
#ifndef ENVLIST_TESTS_WIN32_SCRIPTED_OUTPUT_H
#define ENVLIST_TESTS_WIN32_SCRIPTED_OUTPUT_H

#include <windows.h>

namespace scripted {
HANDLE WINAPI GetStdHandle(DWORD which);
DWORD WINAPI GetFileType(HANDLE handle);
BOOL WINAPI GetConsoleMode(HANDLE handle, DWORD* mode);
BOOL WINAPI WriteConsoleW(HANDLE handle, const void* units, DWORD count, DWORD* written, void* reserved);
BOOL WINAPI WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* overlapped);
}  // namespace scripted

#endif
