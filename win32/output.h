// envlist.exe's own wprintf (crt.cpp): the runtime's wide formatted output to standard output.
#ifndef ENVLIST_WIN32_OUTPUT_H
#define ENVLIST_WIN32_OUTPUT_H

namespace win32 {
int wprintf(const wchar_t* format, ...);
}

#endif
