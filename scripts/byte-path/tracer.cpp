// Linked into envlist.exe by scripts/byte-path.sh, which builds it with -finstrument-functions:
// follows one byte of an environment entry through a run and writes what it saw to a file.
//
// Every entry to and exit from one of envlist's functions is an event (the compiler calls
// __cyg_profile_func_enter and _exit), kept on a stack of the calls in progress. The system's calls
// that take the byte are seen through the program's import table, patched at start-up:
// GetEnvironmentStringsW (the block it hands out holds the byte's unit), lstrlenW (over the
// entry), WriteFile and WriteConsoleW (their data holds the byte). Where the byte lies in the
// output buffer is found at every event after the block was handed out, by searching the
// program's writable sections for the entry up to the byte, in UTF-8 and in 16-bit units; the
// first event that finds it names the call that wrote it. (Reads of the byte by envlist's own
// code are seen through the writes they lead to.) Each of these is a touch: the calls in
// progress, from wmain inward, and the system call where there is one.
//
// The script defines BYTE_PATH_UNITS (the entry's units up to the byte's, as a list),
// BYTE_PATH_UTF8 (its bytes up to the byte) and BYTE_PATH_LOG (the file to write).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define NO_TRACE __attribute__((no_instrument_function))

namespace {

const wchar_t units[] = {BYTE_PATH_UNITS};
const unsigned char utf8[] = {BYTE_PATH_UTF8};

struct Call {
    void* function;
    void* site;
    unsigned serial;
};

Call calls[256];
int depth = 0;
unsigned serials = 0;

char log_text[1 << 20];
std::size_t log_used = 0;

const wchar_t* block_station = nullptr;  // the byte's unit in the block the system handed out
const void* output_station = nullptr;    // the byte in the output buffer
std::size_t output_size = 0;
bool output_dead = false;

NO_TRACE void put(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(log_text + log_used, sizeof log_text - log_used, format, arguments);
    va_end(arguments);
    if (n > 0 && log_used + static_cast<std::size_t>(n) < sizeof log_text) {
        log_used += static_cast<std::size_t>(n);
    }
}

// A touch: the calls in progress (the innermost `inner` deep), then what took the byte.
NO_TRACE void touch(const char* what, void* site, int inner)
{
    put("touch %s %p", what, site);
    for (int i = 0; i < inner; ++i) {
        put(" %p/%p/%u", calls[i].function, calls[i].site, calls[i].serial);
    }
    put("\n");
}

NO_TRACE const void* search(const void* pattern, std::size_t size)
{
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned s = 0; s < nt->FileHeader.NumberOfSections; ++s, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) {
            continue;
        }
        unsigned char* from = base + section->VirtualAddress;
        const std::size_t length = section->Misc.VirtualSize;
        for (std::size_t i = 0; i + size <= length; ++i) {
            if (from + i == reinterpret_cast<unsigned char*>(log_text)) {
                i += sizeof log_text - 1;  // the tracer's own log
                continue;
            }
            if (from[i] == *static_cast<const unsigned char*>(pattern) && std::memcmp(from + i, pattern, size) == 0) {
                if (from + i != pattern) {
                    return from + i;
                }
            }
        }
    }
    return nullptr;
}

// At each event after the block was handed out: has the byte reached the output buffer, and is
// it still there?
NO_TRACE void look(int inner)
{
    if (block_station == nullptr || output_dead) {
        return;
    }
    if (output_station == nullptr) {
        const void* at = search(utf8, sizeof utf8);
        std::size_t offset = sizeof utf8 - 1;
        output_size = 1;
        if (at == nullptr) {
            at = search(units, sizeof units);
            offset = sizeof units - sizeof(wchar_t);
            output_size = sizeof(wchar_t);
        }
        if (at != nullptr) {
            output_station = static_cast<const char*>(at) + offset;
            put("station output %p %u\n", output_station, static_cast<unsigned>(output_size));
            touch("buffer", nullptr, inner);
        }
    } else if (std::memcmp(output_station, output_size == 1 ? static_cast<const void*>(utf8 + sizeof utf8 - 1)
                                                            : static_cast<const void*>(units + sizeof units / sizeof *units - 1),
                           output_size) != 0) {
        output_dead = true;
    }
}

using GetEnvironmentStringsW_t = LPWCH(WINAPI*)();
using lstrlenW_t = int(WINAPI*)(LPCWSTR);
using WriteFile_t = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteConsoleW_t = BOOL(WINAPI*)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID);
GetEnvironmentStringsW_t real_GetEnvironmentStringsW;
lstrlenW_t real_lstrlenW;
WriteFile_t real_WriteFile;
WriteConsoleW_t real_WriteConsoleW;
bool inside = false;  // the tracer's own calls are not the program's

NO_TRACE LPWCH WINAPI hook_GetEnvironmentStringsW()
{
    LPWCH block = real_GetEnvironmentStringsW();
    if (block != nullptr && block_station == nullptr) {
        for (const wchar_t* p = block; *p != 0; p += real_lstrlenW(p) + 1) {
            if (std::memcmp(p, units, sizeof units - sizeof(wchar_t)) == 0) {
                block_station = p + sizeof units / sizeof *units - 1;
                put("station block %p 2\n", static_cast<const void*>(block_station));
                touch("GetEnvironmentStringsW", __builtin_return_address(0), depth);
                break;
            }
        }
    }
    return block;
}

NO_TRACE int WINAPI hook_lstrlenW(LPCWSTR text)
{
    const int length = real_lstrlenW(text);
    if (!inside && block_station != nullptr && text <= block_station && block_station < text + length + 1) {
        touch("lstrlenW", __builtin_return_address(0), depth);
    }
    return length;
}

NO_TRACE BOOL WINAPI hook_WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    const auto* from = static_cast<const char*>(data);
    if (!inside && output_station != nullptr && !output_dead && from <= output_station && output_station < from + size) {
        touch("WriteFile", __builtin_return_address(0), depth);
    }
    return real_WriteFile(file, data, size, written, overlapped);
}

NO_TRACE BOOL WINAPI hook_WriteConsoleW(HANDLE console, const VOID* data, DWORD size, LPDWORD written, LPVOID reserved)
{
    const auto* from = static_cast<const char*>(data);
    if (!inside && output_station != nullptr && !output_dead && from <= output_station &&
        output_station < from + 2 * static_cast<std::size_t>(size)) {
        touch("WriteConsoleW", __builtin_return_address(0), depth);
    }
    return real_WriteConsoleW(console, data, size, written, reserved);
}

// Puts the hooks in the program's import table, in place of the system's functions.
NO_TRACE void hook_imports()
{
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; import->Name != 0; ++import) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            void* hook = nullptr;
            void** real = nullptr;
            if (std::strcmp(name, "GetEnvironmentStringsW") == 0) {
                hook = reinterpret_cast<void*>(hook_GetEnvironmentStringsW);
                real = reinterpret_cast<void**>(&real_GetEnvironmentStringsW);
            } else if (std::strcmp(name, "lstrlenW") == 0) {
                hook = reinterpret_cast<void*>(hook_lstrlenW);
                real = reinterpret_cast<void**>(&real_lstrlenW);
            } else if (std::strcmp(name, "WriteFile") == 0) {
                hook = reinterpret_cast<void*>(hook_WriteFile);
                real = reinterpret_cast<void**>(&real_WriteFile);
            } else if (std::strcmp(name, "WriteConsoleW") == 0) {
                hook = reinterpret_cast<void*>(hook_WriteConsoleW);
                real = reinterpret_cast<void**>(&real_WriteConsoleW);
            }
            if (hook == nullptr) {
                continue;
            }
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            *real = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<std::uintptr_t>(hook);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        }
    }
}

NO_TRACE void write_log()
{
    inside = true;
    HANDLE file = CreateFileA(BYTE_PATH_LOG, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    put("base %p\n", static_cast<void*>(GetModuleHandleW(nullptr)));
    WriteFile(file, log_text, static_cast<DWORD>(log_used), &written, nullptr);
    CloseHandle(file);
}

// Before any of envlist's code: the hooks, and the log written last of all at exit (handlers
// registered with atexit run in reverse order, so this one after envlist's own flush).
__attribute__((constructor(101))) NO_TRACE void start()
{
    hook_imports();
    std::atexit(write_log);
}

}  // namespace

extern "C" NO_TRACE void __cyg_profile_func_enter(void* function, void* site)
{
    look(depth);
    if (depth < 256) {
        calls[depth] = {function, site, ++serials};
    }
    ++depth;
    put("enter %p %p %u %d\n", function, site, serials, depth);
}

extern "C" NO_TRACE void __cyg_profile_func_exit(void*, void*)
{
    look(depth);
    --depth;
}
