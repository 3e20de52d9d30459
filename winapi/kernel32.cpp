// The environment functions of kernel32, on Linux.
//
// The process environment is `environ`. The start-up builds the process's block from it once
// (keep_environment) and keeps it, so that while `environ` stays as it was GetEnvironmentStringsW
// hands out a fresh block of its own without decoding again:
//  - the first call gets the block as built at start-up (or, for a small block, a private copy of
//    it made then);
//  - a block of filed_block bytes or more is also kept in a memory file, and every later call
//    gets a private copy-on-write mapping of it, which costs neither a decode nor a copy and
//    shares its pages with the file until written (the start-up's own vector points into one);
//  - once `environ` has changed (setenv, unsetenv, putenv, clearenv), and for every call that
//    finds nothing kept for it, the block is built afresh from `environ` as it is.
// Every handed-out block is remembered until FreeEnvironmentStringsW gives it back, so that a
// release can tell a block it handed out from any other pointer without touching its memory.
#include "layer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" char** environ;

namespace winapi {
namespace {

thread_local DWORD last_error = 0;

// A handed-out block.
struct Handed {
    Handed* next;
    WCHAR* units;
    Memory memory;
};

std::mutex handed_lock;
Handed* handed = nullptr;

// The process's block, kept by the start-up: a private copy not yet handed out, for a filed block
// also a memory file, and `environ` as it was when the block was built from it. A change made
// through the C library (setenv, unsetenv, putenv, clearenv) or by replacing `environ` or a
// pointer in it shows as a change of the vector or of a pointer, and so does a string put in
// later with putenv and then written in place by its owner (its pointer is none the kept vector
// holds). What a program writes into the bytes of a string that was already in the environment
// at start-up is not seen while the vector is unchanged: as on Windows, where the runtime's
// strings are a copy of the system's block and writing into them leaves that block as it was.
struct Kept {
    int file = -1;               // the memory file, or -1
    Block spare;                 // a private copy for the next block handed out, or none
    std::size_t size = 0;        // units up to and with the closing empty entry
    std::size_t bytes = 0;       // of a view: the units and the zeroed tail
    char** vector = nullptr;     // `environ` then
    char** strings = nullptr;    // its pointers then, the closing null included
    std::size_t count = 0;
};

std::mutex kept_lock;
Kept kept;

void forget_kept()
{
    if (kept.file >= 0) {
        close(kept.file);
    }
    if (kept.spare.units != nullptr) {
        release_block(kept.spare);
    }
    std::free(kept.strings);
    kept = Kept{};
}

// Whether `environ` is the vector the kept block was built from, holding the same strings. Reads
// no pointer past the current vector's closing null.
bool environment_unchanged()
{
    if (kept.strings == nullptr || environ != kept.vector) {
        return false;
    }
    if (environ == nullptr) {
        return true;
    }
    for (std::size_t i = 0; i <= kept.count; ++i) {
        if (environ[i] != kept.strings[i]) {
            return false;
        }
        if (environ[i] == nullptr) {
            break;
        }
    }
    return true;
}

// A private mapping of the kept block: pages are shared with the file until written.
Block view_of_kept()
{
    void* const base = mmap(nullptr, kept.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, kept.file, 0);
    if (base == MAP_FAILED) {
        return {};
    }
    return {static_cast<WCHAR*>(base), kept.size, {base, kept.bytes, true}};
}

// A memory file holding `block` with its zeroed tail; -1 where none can be made. Never one of the
// standard descriptors, which may be closed when the process starts: output meant for them must
// not land in the file. None under a file-size limit smaller than the file: a process that writes
// past that limit is ended by SIGXFSZ. Once filled, the file is sealed: opened again (through
// /proc, by the same user) it can be neither written, shortened nor grown, so nobody can change
// what later blocks and the start-up's vector hold, or make reading them fault. A file that
// cannot be sealed is not kept.
int file_of(const Block& block, std::size_t bytes)
{
    rlimit size_limit{};
    if (getrlimit(RLIMIT_FSIZE, &size_limit) != 0 ||
        (size_limit.rlim_cur != RLIM_INFINITY && size_limit.rlim_cur < bytes)) {
        return -1;
    }
    int file = memfd_create("environment", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file >= 0 && file <= STDERR_FILENO) {
        const int moved = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(file);
        file = moved;
    }
    if (file < 0) {
        return -1;
    }
    if (ftruncate(file, static_cast<off_t>(bytes)) != 0) {
        close(file);
        return -1;
    }
    // The units only: the file reads as zeros past them, which is the tail.
    const char* data = reinterpret_cast<const char*>(block.units);
    std::size_t left = block.size * sizeof(WCHAR);
    off_t at = 0;
    while (left > 0) {
        const ssize_t written = pwrite(file, data, left, at);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            close(file);
            return -1;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        at += written;
    }
    if (fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(file);
        return -1;
    }
    return file;
}

}  // namespace

void set_last_error(DWORD code)
{
    last_error = code;
}

Block keep_environment(std::span<std::size_t> offsets)
{
    std::lock_guard<std::mutex> hold(kept_lock);
    forget_kept();
    char** const vector = environ;
    const Block built = build_block(vector, offsets);
    if (built.units == nullptr) {
        return built;
    }
    std::size_t count = 0;
    while (vector != nullptr && vector[count] != nullptr) {
        ++count;
    }
    auto strings = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
    if (strings == nullptr) {
        return built;  // not kept: later blocks are built afresh
    }
    if (vector != nullptr) {
        std::memcpy(strings, vector, (count + 1) * sizeof(char*));
    } else {
        strings[0] = nullptr;
    }
    const std::size_t bytes = (built.size + block_tail) * sizeof(WCHAR);
    if (bytes < filed_block) {
        const Memory copy = allocate_memory(bytes);
        if (copy.base == nullptr) {
            std::free(strings);
            return built;
        }
        std::memcpy(copy.base, built.units, bytes);
        kept = Kept{-1, {static_cast<WCHAR*>(copy.base), built.size, copy}, built.size, bytes, vector, strings, count};
        return built;
    }
    const int file = file_of(built, bytes);
    if (file < 0) {
        std::free(strings);
        return built;
    }
    // The start-up's own block is a view, which it does not write; the block as built, already in
    // memory, is the first one handed out.
    kept = Kept{file, {}, built.size, bytes, vector, strings, count};
    const Block own = view_of_kept();
    if (own.units == nullptr) {
        forget_kept();
        return built;
    }
    kept.spare = built;
    return own;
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
    winapi::Block block;
    {
        std::lock_guard<std::mutex> hold(winapi::kept_lock);
        if (winapi::environment_unchanged()) {
            if (winapi::kept.spare.units != nullptr) {
                block = winapi::kept.spare;  // handed over, once
                winapi::kept.spare = {};
            } else if (winapi::kept.file >= 0) {
                block = winapi::view_of_kept();
            }
        }
    }
    if (block.units == nullptr) {
        block = winapi::build_block(environ);
    }
    auto node = block.units == nullptr ? nullptr : static_cast<Handed*>(std::malloc(sizeof(Handed)));
    if (node == nullptr) {
        if (block.units != nullptr) {
            winapi::release_block(block);
        }
        winapi::set_last_error(winapi::error_not_enough_memory);
        return nullptr;
    }
    node->units = block.units;
    node->memory = block.memory;
    std::lock_guard<std::mutex> hold(winapi::handed_lock);
    node->next = winapi::handed;
    winapi::handed = node;
    return block.units;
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
            if ((*link)->units == block) {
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
    winapi::release_memory(found->memory);
    std::free(found);
    return 1;
}
