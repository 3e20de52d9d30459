// The environment functions of kernel32, on Linux.
//
// The process environment is the process's own block, as on Windows: built once by the start-up
// from `environ` before wmain runs (use_environment_block), in 16-bit text. Each
// GetEnvironmentStringsW hands out a copy of it, so nothing is decoded twice and no caller can
// change what the next one gets; what changes `environ` afterwards (setenv, putenv, clearenv)
// changes no block, as the C runtime's own copy of the environment on Windows changes none. Every
// block handed out is remembered until FreeEnvironmentStringsW gives it back, so that a release
// can tell a block it handed out from any other pointer without touching that pointer's memory.
#include "layer.h"

#include "../text/scan.h"

#include <cstdlib>
#include <cstring>

namespace {

thread_local DWORD last_error = 0;

linux_platform::Block environment_block;

// The blocks handed out and not yet released, newest first.
struct UnreleasedBlock {
    UnreleasedBlock* next;
    WCHAR* units;
    linux_platform::Memory memory;
};

linux_platform::Lock unreleased_lock;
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

linux_platform::Block linux_platform::use_environment_block(const Block& block)
{
    const Block replaced = environment_block;
    environment_block = block;
    return replaced;
}

// A copy of the process's block, its zeroed tail included, in memory of its own.
LPWCH GetEnvironmentStringsW()
{
    const linux_platform::Block& process = environment_block;
    const std::size_t bytes = (process.size + linux_platform::block_tail) * sizeof(WCHAR);
    linux_platform::Memory memory = process.units == nullptr
        ? linux_platform::Memory{}
        : linux_platform::allocate_memory(bytes, linux_platform::Filling::whole);
    auto node = memory.base == nullptr ? nullptr : static_cast<UnreleasedBlock*>(std::malloc(sizeof(UnreleasedBlock)));
    if (node == nullptr) {
        linux_platform::release_memory(memory);
        last_error = linux_platform::error_not_enough_memory;
        return nullptr;
    }
    std::memcpy(memory.base, process.units, bytes);
    memory = linux_platform::keep_first(memory, bytes);
    node->units = static_cast<WCHAR*>(memory.base);
    node->memory = memory;
    const linux_platform::Hold hold(unreleased_lock);
    node->next = unreleased;
    unreleased = node;
    return node->units;
}

BOOL FreeEnvironmentStringsW(LPWCH block)
{
    if (block == nullptr) {
        return 1;
    }
    UnreleasedBlock* found = nullptr;
    {
        const linux_platform::Hold hold(unreleased_lock);
        for (UnreleasedBlock** link = &unreleased; *link != nullptr; link = &(*link)->next) {
            if ((*link)->units == block) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) {
        last_error = linux_platform::error_invalid_parameter;
        return 0;
    }
    linux_platform::release_memory(found->memory);
    std::free(found);
    return 1;
}
