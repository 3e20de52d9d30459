// A program over envlist's Linux start-up that writes what the start-up hands wmain: the count,
// then every argument and every string of the environment vector on a line of its own, so that a
// test can compare them with what the process was started with.
#include <windows.h>
#include <stdio.h>

int wmain(int argc, WCHAR* argv[], WCHAR* envp[])
{
    wprintf(TEXT("%d\n"), argc);
    for (int i = 0; i < argc; ++i) {
        wprintf(TEXT("%ls\n"), argv[i]);
    }
    for (WCHAR** entry = envp; *entry != nullptr; ++entry) {
        wprintf(TEXT("%ls\n"), *entry);
    }
    return argv[argc] == nullptr ? 0 : 1;
}
