// envlist: lists the environment of its own process.
//
// The process start-up calls wmain once and exits with its result. wmain asks the system for the
// process's environment block, writes each entry on a line of its own, exactly as stored and in the
// block's order, gives the block back and says whether that worked. Exit status: 1 after a listing,
// 0 when the block could not be obtained.
//
// This file is written against the Windows API alone and builds unchanged for Windows (kernel32 and
// the C runtime; envlist.exe's build puts envlist's own wprintf in place of the runtime's, bound
// by windows/bind_wprintf.h, which its build includes ahead of this file) and for Linux (the
// stand-in under linux/).
#include <windows.h>
#include <stdio.h>

int wmain(int, WCHAR*[], WCHAR*[])
{
    // Arguments and the start-up's environment vector are not used: the environment is read only
    // as the system's block, and no argument changes the output or the status.
    LPWCH block = GetEnvironmentStringsW();
    if (block == nullptr) {
        DWORD error = GetLastError();
        wprintf(TEXT("GetEnvironmentStrings() failed! Error %d\n"), static_cast<int>(error));
        return 0;
    }

    wprintf(TEXT("GetEnvironmentStrings() is OK!\n\n"));

    // One pass over the block, in place. Each entry is an argument, never the format, so a percent
    // sign in it is written as it is; "%ls" means a wide string on every runtime. The walk ends at
    // the empty entry that closes the block.
    for (LPWCH cursor = block; *cursor != 0; cursor += lstrlenW(cursor) + 1) {
        wprintf(TEXT("%ls\n"), cursor);
    }

    // The block is released once, after the walk, and always through the pointer the system gave.
    if (FreeEnvironmentStringsW(block)) {
        wprintf(TEXT("FreeEnvironmentStrings() - a block of environment strings was freed!\n"));
    } else {
        DWORD error = GetLastError();
        wprintf(TEXT("FreeEnvironmentStrings() failed, error %u\n"), static_cast<unsigned>(error));
    }
    return 1;
}
