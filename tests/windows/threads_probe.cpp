// Two threads writing through envlist.exe's own wprintf at once, each its lines in turn
// (two_threads.h); windows_run_test reads what comes out.
#include <windows.h>

#include "../../windows/output.h"
#include "../two_threads.h"

namespace {

DWORD WINAPI print(void* thread)
{
    const int t = thread == nullptr ? 0 : 1;
    for (int i = 0; i < two_threads::lines_each; ++i) {
        const std::wstring line = two_threads::line_of<wchar_t>(t, i);
        windows_platform::wprintf(L"%ls\n", line.c_str());
    }
    return 0;
}

}  // namespace

int wmain();  // the entry point the runtime calls, declared by no header
int wmain()
{
    static int second = 1;
    HANDLE other = CreateThread(nullptr, 0, print, &second, 0, nullptr);
    print(nullptr);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    return 0;
}
