// The environment functions of kernel32, on Linux.
//
// The process environment is `environ`. Every GetEnvironmentStringsW call builds a fresh block
// from it and remembers the block until FreeEnvironmentStringsW gives it back, so that a release
// can tell a block it handed out from any other pointer without touching that pointer's memory.
#include "layer.h"

#include <cstdlib>
#include <mutex>

extern "C" char** environ;

namespace winapi {
namespace {

thread_local DWORD last_error = 0;

// A handed-out block: this header, then the block's units, in one allocation.
struct alignas(16) Handed {
    Handed* next;
};

std::mutex handed_lock;
Handed* handed = nullptr;

WCHAR* units_of(Handed* node)
{
    return reinterpret_cast<WCHAR*>(node + 1);
}

}  // namespace

void set_last_error(DWORD code)
{
    last_error = code;
}

}  // namespace winapi

DWORD GetLastError()
{
    return winapi::last_error;
}

int lstrlenW(LPCWSTR string)
{
    if (string == nullptr) {
        return 0;
    }
    return static_cast<int>(text::wide_length(string));
}

LPWCH GetEnvironmentStringsW()
{
    using winapi::Handed;
    WCHAR* units = winapi::build_block(environ, sizeof(Handed), nullptr);
    if (units == nullptr) {
        winapi::set_last_error(winapi::error_not_enough_memory);
        return nullptr;
    }
    Handed* node = reinterpret_cast<Handed*>(units) - 1;
    std::lock_guard<std::mutex> hold(winapi::handed_lock);
    node->next = winapi::handed;
    winapi::handed = node;
    return units;
}

BOOL FreeEnvironmentStringsW(LPWCH block)
{
    using winapi::Handed;
    if (block == nullptr) {
        return 1;
    }
    Handed* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(winapi::handed_lock);
        for (Handed** link = &winapi::handed; *link != nullptr; link = &(*link)->next) {
            if (winapi::units_of(*link) == block) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) {
        winapi::set_last_error(winapi::error_invalid_parameter);
        return 0;
    }
    std::free(found);
    return 1;
}
