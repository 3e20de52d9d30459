// envlist's stand-in, on Linux, for the slice of the Windows API that src/envlist.cpp calls.
//
// This is the program's interface to its platform. On Windows the program includes the
// system's own <windows.h> and <stdio.h>; on Linux this header takes their place and declares
// exactly what the program uses, with the meaning Windows gives it:
//
//   GetEnvironmentStringsW()   a fresh environment block of the process (kernel32.cpp): entries of
//                              16-bit code units, each ended by a NUL, closed by an empty entry;
//                              null with last-error 8 (not enough memory) on failure.
//   FreeEnvironmentStringsW(b) releases a block handed out above; nonzero on success. A null
//                              pointer releases nothing and succeeds; any other pointer fails with
//                              last-error 87 (invalid parameter) and frees nothing.
//   lstrlenW(s)                code units before the NUL; 0 for a null pointer. (With the vector
//                              scans it reads whole aligned vectors around the string, which never
//                              cross a page and so never fault; in a block they stay inside its
//                              allocation.)
//   GetLastError()             the calling thread's last-error code.
//   wprintf(format, ...)       the runtime's wide formatted output (output.cpp): literal text, "%%",
//                              "%ls" (and "%s", a wide string as Microsoft's runtime reads it),
//                              "%d", "%u". Written to standard output as UTF-8, buffered, flushed
//                              by the start-up before the process exits.
//
// The start-up (startup.cpp) plays the runtime's part: it prepares the wide command line and
// environment, calls wmain once and exits with its result.
#ifndef ENVLIST_LINUX_WINDOWS_H
#define ENVLIST_LINUX_WINDOWS_H

#include <cstdint>

using WCHAR = char16_t;    // a 16-bit code unit, as wchar_t is on Windows
using LPWCH = WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using DWORD = std::uint32_t;
using BOOL = int;

// Text literals of the program's width: TEXT("x") is u"x" here, L"x" on Windows.
#define TEXT(quote) u##quote

LPWCH GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWCH block);
int lstrlenW(LPCWSTR string);
DWORD GetLastError();
int wprintf(const WCHAR* format, ...);

// The program's entry routine, called by the start-up.
int wmain(int argc, WCHAR* argv[], WCHAR* envp[]);

#endif
