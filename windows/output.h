// envlist.exe's own wprintf (output.cpp): the runtime's wide formatted output to standard output.
#ifndef ENVLIST_WINDOWS_OUTPUT_H
#define ENVLIST_WINDOWS_OUTPUT_H

namespace windows_platform {
int wprintf(const wchar_t* format, ...);
}

#endif
