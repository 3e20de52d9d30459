// envlist.exe's wprintf (windows/output.cpp) over a scripted standard output (scripted_output.h): it
// prints the script's entries (the mixed listing's, unless the script names others) as the routine
// prints them, and at exit, once that wprintf has flushed its output, writes to its real standard
// output what the script's writes took:
//   WriteFile <calls> <bytes>\n WriteConsoleW <calls> <units>\n, then the bytes, then the units,
//   then for each WriteConsoleW call the number of units it was given (32 bits, little-endian).
// windows_run_test runs it, one script a run:
//   file_failing_once         a disk file whose first WriteFile fails (the disk is full) and
//                             whose every later one would succeed
//   character_device          a character device that is no console (a serial or printer port):
//                             no console mode, and WriteConsoleW refused, even with nothing to write
//   console_for_writing_only  a console opened for writing only: no console mode, but
//                             WriteConsoleW taken
//   console_failing_once      a console whose first WriteConsoleW fails and whose every later one
//                             would succeed
//   console_taking_nothing    a console whose every WriteConsoleW succeeds but takes no unit
//   console_pairs_after_even  a console, printed a run of pairs after an even number of units
//   console_pairs_after_odd   the same after an odd number (pairs_at_the_edge.h)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../windows/output.h"
#include "../mixed_listing.h"
#include "pairs_at_the_edge.h"
#include "scripted_output.h"

namespace {

std::vector<std::wstring> mixed()
{
    return mixed_listing::entries<wchar_t>();
}

struct Script {
    const char* name;
    DWORD file_type;
    bool console_mode;       // GetConsoleMode succeeds
    bool console_writes;     // WriteConsoleW succeeds (unless it is the failing call)
    bool fail_first_write;   // the first write with something to write fails
    bool takes_nothing = false;  // WriteConsoleW succeeds with no unit written
    std::vector<std::wstring> (*entries)() = mixed;  // what is printed
};

const Script scripts[] = {
    {"file_failing_once", FILE_TYPE_DISK, false, false, true},
    {"character_device", FILE_TYPE_CHAR, false, false, false},
    {"console_for_writing_only", FILE_TYPE_CHAR, false, true, false},
    {"console_failing_once", FILE_TYPE_CHAR, true, true, true},
    {"console_taking_nothing", FILE_TYPE_CHAR, true, true, false, true},
    {"console_pairs_after_even", FILE_TYPE_CHAR, true, true, false, false, pairs_at_the_edge::after_even},
    {"console_pairs_after_odd", FILE_TYPE_CHAR, true, true, false, false, pairs_at_the_edge::after_odd},
};

const Script* script = nullptr;
HANDLE const scripted_handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x5C));

struct Taken {
    DWORD calls = 0;
    bool failed_once = false;
    std::string bytes;
    std::wstring units;
};
Taken file;
Taken console;
// What each WriteConsoleW call was given, in units. Every listing here takes a few dozen calls;
// a wprintf that called WriteConsoleW without end would end the probe at the millionth call, with
// status 4, rather than hang it.
std::vector<DWORD> console_given;
constexpr std::size_t most_console_calls = 1000000;

// Writes the record to the real standard output; registered before the first wprintf, so that it
// runs after the flush that wprintf registers.
void report()
{
    const std::string head = "WriteFile " + std::to_string(file.calls) + " " + std::to_string(file.bytes.size()) +
                             "\nWriteConsoleW " + std::to_string(console.calls) + " " +
                             std::to_string(console.units.size()) + "\n";
    std::string record = head + file.bytes +
                         std::string(reinterpret_cast<const char*>(console.units.data()),
                                     console.units.size() * sizeof(wchar_t));
    for (const DWORD count : console_given) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            record += static_cast<char>((count >> shift) & 0xFF);
        }
    }
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    for (std::size_t at = 0; at < record.size(); at += written) {
        if (!::WriteFile(out, record.data() + at, static_cast<DWORD>(record.size() - at), &written, nullptr) ||
            written == 0) {
            std::_Exit(3);
        }
    }
}

// Whether this write is the one that fails.
bool fails(Taken& taken, DWORD count)
{
    ++taken.calls;
    if (script->fail_first_write && count > 0 && !taken.failed_once) {
        taken.failed_once = true;
        return true;
    }
    return false;
}

}  // namespace

HANDLE WINAPI scripted::GetStdHandle(DWORD which)
{
    return which == STD_OUTPUT_HANDLE ? scripted_handle : nullptr;
}

DWORD WINAPI scripted::GetFileType(HANDLE handle)
{
    return handle == scripted_handle ? script->file_type : FILE_TYPE_UNKNOWN;
}

BOOL WINAPI scripted::GetConsoleMode(HANDLE handle, DWORD* mode)
{
    if (handle != scripted_handle || !script->console_mode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    return TRUE;
}

BOOL WINAPI scripted::WriteConsoleW(HANDLE handle, const void* units, DWORD count, DWORD* written, void*)
{
    *written = 0;
    if (console_given.size() == most_console_calls) {
        std::_Exit(4);
    }
    console_given.push_back(count);
    if (handle != scripted_handle || !script->console_writes) {
        ++console.calls;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fails(console, count)) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (script->takes_nothing) {
        return TRUE;
    }
    console.units.append(static_cast<const wchar_t*>(units), count);
    *written = count;
    return TRUE;
}

BOOL WINAPI scripted::WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* written, OVERLAPPED*)
{
    *written = 0;
    if (handle != scripted_handle || fails(file, count)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    file.bytes.append(static_cast<const char*>(bytes), count);
    *written = count;
    return TRUE;
}

int main(int argc, char** argv)
{
    for (const Script& candidate : scripts) {
        if (argc == 2 && std::strcmp(argv[1], candidate.name) == 0) {
            script = &candidate;
        }
    }
    if (script == nullptr) {
        return 2;
    }
    std::atexit(report);
    for (const std::wstring& entry : script->entries()) {
        windows_platform::wprintf(L"%s\n", entry.c_str());
    }
    return 0;
}
