// A scripted stand-in for the five operations the routine calls, for tests of the routine alone.
//
// Each test sets a script (the block to hand out or the failure to report, how the release ends),
// runs the routine and reads back every call it made, in order. Calls other than GetLastError
// leave a poison value as the last-error code, as a real system call may, so a routine that reads
// the code late reports the poison, not the scripted code.
#ifndef ENVLIST_TESTS_FAKE_WINAPI_H
#define ENVLIST_TESTS_FAKE_WINAPI_H

#include <windows.h>

#include <string>
#include <vector>

namespace fake {

using Text = std::basic_string<WCHAR>;

inline constexpr DWORD poison = 0x0BADC0DE;

struct Script {
    LPWCH block = nullptr;      // what GetEnvironmentStringsW returns; null fails
    DWORD acquire_error = 0;    // the last-error code that a failed acquisition leaves
    BOOL release_result = 1;    // what FreeEnvironmentStringsW returns
    DWORD release_error = 0;    // the last-error code that a failed release leaves
};

enum class Op { acquire, last_error, length, release, print };

struct Call {
    Op op;
    const WCHAR* pointer;   // the string measured, the block released, or the format printed
    Text text;              // what a print wrote
};

void reset(const Script& script);
const std::vector<Call>& calls();
Text output();  // everything printed, in order

LPWCH GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWCH block);
int lstrlenW(LPCWSTR string);
DWORD GetLastError();
int wprintf(const WCHAR* format, ...);

// The program's entry routine, built over this fake.
int routine(int argc, WCHAR* argv[], WCHAR* envp[]);

}  // namespace fake

#endif
