// The environment functions of kernel32, on Linux.
//
// The process environment is `environ`, as the C library keeps it. Each GetEnvironmentStringsW
// builds a block of its own from `environ` as it is at the call, so whatever changed it before
// (setenv, unsetenv, putenv, clearenv, a string written in place) shows in that block. Every
// block handed out is remembered until FreeEnvironmentStringsW gives it back, so that a release
// can tell a block it handed out from any other pointer without touching that pointer's memory.
#include "layer.h"

#include "../text/scan.h"

#include <cstdlib>
#include <mutex>

extern "C" char** environ;

namespace {

thread_local DWORD last_error = 0;

// The blocks handed out and not yet released, newest first.
struct UnreleasedBlock {
    UnreleasedBlock* next;
    WCHAR* units;
    winapi::Memory memory;
};

std::mutex unreleased_lock;
UnreleasedBlock* unreleased = nullptr;

}  // namespace

DWORD GetLastError()
{
    return last_error;
}

int lstrlenW(LPCWSTR string)
{
    if (string == nullptr) {
        return 0;
    }
    if constexpr (text::vector_scans) {
        return static_cast<int>(text::wide_length(string));
    } else {
        const WCHAR* end = string;
        while (*end != 0) {
            ++end;
        }
        return static_cast<int>(end - string);
    }
}

LPWCH GetEnvironmentStringsW()
{
    const winapi::Block block = winapi::build_block(environ);
    auto node = block.units == nullptr ? nullptr : static_cast<UnreleasedBlock*>(std::malloc(sizeof(UnreleasedBlock)));
    if (node == nullptr) {
        if (block.units != nullptr) {
            winapi::release_block(block);
        }
        last_error = winapi::error_not_enough_memory;
        return nullptr;
    }
    node->units = block.units;
    node->memory = block.memory;
    std::lock_guard<std::mutex> hold(unreleased_lock);
    node->next = unreleased;
    unreleased = node;
    return block.units;
}

BOOL FreeEnvironmentStringsW(LPWCH block)
{
    if (block == nullptr) {
        return 1;
    }
    UnreleasedBlock* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(unreleased_lock);
        for (UnreleasedBlock** link = &unreleased; *link != nullptr; link = &(*link)->next) {
            if ((*link)->units == block) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) {
        last_error = winapi::error_invalid_parameter;
        return 0;
    }
    winapi::release_memory(found->memory);
    std::free(found);
    return 1;
}
