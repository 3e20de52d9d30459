// What the pieces of envlist's Linux stand-in share among themselves; not seen by the program.
#ifndef ENVLIST_LINUX_LAYER_H
#define ENVLIST_LINUX_LAYER_H

#include "include/windows.h"

#include "../text/scan.h"  // scan_over_read

#include <cstddef>
#include <pthread.h>
#include <span>
#include <sys/single_threaded.h>

namespace linux_platform {

// A lock over what the layer's functions share, since Windows' own may be called from any thread.
// While the process has one thread (the program's case) a hold does not take it: nothing could
// contend, and a thread is never started while one is held. (The C library's
// __libc_single_threaded: false from the first thread started on, for good.)
struct Lock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
class Hold {
public:
    explicit Hold(Lock& lock) : mutex_(__libc_single_threaded ? nullptr : &lock.mutex)
    {
        if (mutex_ != nullptr) {
            pthread_mutex_lock(mutex_);
        }
    }
    ~Hold()
    {
        if (mutex_ != nullptr) {
            pthread_mutex_unlock(mutex_);
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// Last-error codes that the stand-in leaves.
inline constexpr DWORD error_not_enough_memory = 8;
inline constexpr DWORD error_invalid_parameter = 87;

// Zeroed units after the closing NUL of every block that build_block makes, as many as the vector
// scans may read past a NUL, so that those reads stay inside the block's allocation.
inline constexpr std::size_t block_tail = text::scan_over_read / sizeof(WCHAR);
static_assert(block_tail * sizeof(WCHAR) >= text::scan_over_read);

// Memory that a block lies in, and how it goes back. Blocks of at least `large_block` bytes, and
// of half the system's huge page at least (large_block is half of 2 MiB, the huge page of x86-64),
// are mapped on their own, aligned for huge pages, so that writing them costs a few page faults
// instead of one a page. A mapping holds its bytes rounded up to huge pages, less than one huge
// page more than they need, while a block is built in it; the block then keeps only the pages it
// fills (build_block). A smaller block that is written whole at once (a copy), of at least
// `populated_block` bytes, is mapped with all its pages in memory from the start: one system call
// instead of a page fault a page (at 1.4 MB of CJK, 225 faults and 3 to 5 % of a run). Other blocks
// come from the heap.
struct Memory {
    void* base = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
};
inline constexpr std::size_t large_block = std::size_t{1} << 20;
// (populated_block: where the C library's malloc first maps an allocation on its own.)
inline constexpr std::size_t populated_block = std::size_t{1} << 17;
// The size of a huge page, as the system gives it, which mappings are laid out for.
std::size_t huge_page_size();

// How much of its memory a block's maker writes: a part it learns only as it goes (a block being
// built), or the whole, at once (a copy).
enum class Filling { in_part, whole };
// `bytes` of memory for a block filled as `filling` says; base null when it runs out.
Memory allocate_memory(std::size_t bytes, Filling filling = Filling::in_part);
// The first `bytes` of `memory`: a mapping gives back its pages past them (heap memory stays as it
// is).
Memory keep_first(const Memory& memory, std::size_t bytes);
void release_memory(const Memory& memory);

// A block laid out as GetEnvironmentStringsW lays it out: entries of units, each ended by a NUL,
// closed by an empty entry, then block_tail zeroed units.
struct Block {
    WCHAR* units = nullptr;  // null when memory ran out
    std::size_t size = 0;    // units up to and with the closing empty entry (block_tail after them)
    Memory memory;
};

// The strings of a NULL-ended vector such as `environ` or argv (null: no strings) as one block:
// each string measured, for one allocation of the units that its bytes can take, then decoded
// up to its NUL, losslessly (text/decode.h); a mapped block then gives back the pages its units
// do not take. No block is made (null units) where memory runs out, where the strings are more
// than memory can address, or where a string no longer fits what it measured (it changed
// while the block was built; the start-up builds its blocks before anything else runs). An empty
// string is left out: in a block it would read as the block's end and hide every entry after it.
// (It names no variable and holds no value.)
// When `offsets` is not empty it gets one value a string of the vector: where that string's entry
// begins, in units from the block's start; for an empty string, the closing empty entry. Offsets
// with room for fewer values than there are strings make no block (null units).
Block build_block(char* const* strings, std::span<std::size_t> offsets = {});
void release_block(const Block& block);

// The process's own environment block, as Windows keeps the environment inside the process in
// 16-bit text: the start-up builds it once from `environ` before wmain runs (startup.cpp), and
// GetEnvironmentStringsW hands out copies of it (kernel32.cpp). The block stays the caller's, who
// keeps it alive while it is in use; null units (memory ran out) make every GetEnvironmentStringsW
// fail. Returns the block it replaces (none, at first).
Block use_environment_block(const Block& block);

// Output of the runtime's formatted printing (output.cpp): everything is gathered in one buffer and
// written to standard output when it fills and at flush. A failed write is not reported (the
// program goes on as if it had succeeded), and nothing more is written after it.
void flush_output();

}  // namespace linux_platform

#endif
