// Environment blocks: the one way one is built, and the memory it lies in.
#include "layer.h"

#include "../text/decode.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace linux_platform {

namespace {

// The size of a huge page, as the kernel gives it for transparent huge pages (2 MiB on x86-64 and
// on 4 KiB-page Arm kernels, 32 MiB on 16 KiB-page and 512 MiB on 64 KiB-page ones); 2 MiB where
// it cannot be read.
std::size_t read_huge_page_size()
{
    constexpr std::size_t otherwise = std::size_t{2} << 20;
    const int file = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return otherwise;
    }
    char digits[24] = {};
    const ssize_t got = read(file, digits, sizeof digits - 1);
    close(file);
    std::uint64_t value = 0;
    for (ssize_t i = 0; i < got && digits[i] >= '0' && digits[i] <= '9' && value < (std::uint64_t{1} << 40); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    }
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const bool sound = value > page && value <= (std::uint64_t{1} << 30) && (value & (value - 1)) == 0;
    return sound ? static_cast<std::size_t>(value) : otherwise;
}

// `bytes` mapped on their own, from one huge-page boundary to another, with huge pages asked for
// (the system may give them or not); base null when no mapping can be made. The last part is one
// huge page too, not hundreds of small ones, each a page fault of its own (at 1.4 MB of ASCII
// those faults cost a tenth of a run); what it may hold beyond the bytes, less than a huge page,
// is given back once the block is built (keep_first).
Memory map_for_huge_pages(std::size_t bytes, std::size_t huge_page)
{
    if (bytes > SIZE_MAX / 2 - 2 * huge_page) {
        return {};
    }
    const std::size_t length = (bytes + huge_page - 1) / huge_page * huge_page;
    void* const reserved =
        mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        return {};
    }
    // Keep [start, start + length) and give back what lies before and after it.
    char* const low = static_cast<char*>(reserved);
    const auto address = reinterpret_cast<std::uintptr_t>(low);
    char* const start = low + ((huge_page - address % huge_page) % huge_page);
    char* const high = low + length + huge_page;
    if (start != low) {
        munmap(low, static_cast<std::size_t>(start - low));
    }
    if (start + length != high) {
        munmap(start + length, static_cast<std::size_t>(high - (start + length)));
    }
    madvise(start, length, MADV_HUGEPAGE);  // a refusal only means small pages
    return {start, length, true};
}

}  // namespace

// Read once; two threads that ask at once may both read it, and find the same.
std::size_t huge_page_size()
{
    static std::atomic<std::size_t> known{0};
    std::size_t size = known.load(std::memory_order_relaxed);
    if (size == 0) {
        size = read_huge_page_size();
        known.store(size, std::memory_order_relaxed);
    }
    return size;
}

Memory allocate_memory(std::size_t bytes, Filling filling)
{
    // Only a block that fills half a huge page at least is worth one: where huge pages are far
    // larger than any environment (32 or 512 MiB), blocks are mapped in small pages or come from
    // the heap.
    if (bytes >= large_block && bytes >= huge_page_size() / 2) {
        const Memory mapped = map_for_huge_pages(bytes, huge_page_size());
        if (mapped.base != nullptr) {
            return mapped;
        }
    }
    if (filling == Filling::whole && bytes >= populated_block && bytes <= SIZE_MAX / 2) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t length = (bytes + page - 1) / page * page;
        void* const base =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (base != MAP_FAILED) {
            return {base, length, true};
        }
    }
    void* const base = std::malloc(bytes);
    return {base, base == nullptr ? 0 : bytes, false};
}

void release_memory(const Memory& memory)
{
    if (memory.mapped) {
        munmap(memory.base, memory.bytes);
    } else {
        std::free(memory.base);
    }
}

Memory keep_first(const Memory& memory, std::size_t bytes)
{
    if (!memory.mapped) {
        return memory;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) / page * page;
    if (length >= memory.bytes) {
        return memory;
    }
    munmap(static_cast<char*>(memory.base) + length, memory.bytes - length);
    return {memory.base, length, true};
}

void release_block(const Block& block)
{
    release_memory(block.memory);
}

Block build_block(char* const* strings, std::span<std::size_t> offsets)
{
    char* const none[] = {nullptr};
    if (strings == nullptr) {
        strings = none;  // no vector at all (after clearenv()): no entries
    }
    // Every string measured once, for the block's capacity in units: each byte becomes at most one
    // unit (a four-byte sequence two), so the bytes of the entries and their NULs, the closing empty
    // entry and the zeroed tail are what the block can take.
    std::size_t count = 0;
    std::size_t capacity = 1 + block_tail;
    constexpr std::size_t most_units = SIZE_MAX / sizeof(WCHAR);
    for (; strings[count] != nullptr; ++count) {
        const std::size_t length = std::strlen(strings[count]);
        if (length >= most_units - capacity) {
            return {};
        }
        capacity += length == 0 ? 0 : length + 1;
    }
    const bool wanted = !offsets.empty();
    if (wanted && offsets.size() < count) {
        return {};
    }
    std::size_t* const offset = offsets.data();  // room for `count` values, where wanted
    const Memory memory = allocate_memory(capacity * sizeof(WCHAR));
    if (memory.base == nullptr) {
        return {};
    }

    // Each string decoded up to its NUL, which is faster than decoding a known length; the end
    // keeps every unit inside the capacity, closing entry and tail after it.
    WCHAR* const block = static_cast<WCHAR*>(memory.base);
    const WCHAR* const end = block + (capacity - 1 - block_tail);
    WCHAR* out = block;
    bool empty_seen = false;
    constexpr std::size_t no_entry = SIZE_MAX;
    for (std::size_t i = 0; i < count && out != nullptr; ++i) {
        if (*strings[i] == 0) {
            empty_seen = true;
            if (wanted) {
                offset[i] = no_entry;
            }
            continue;
        }
        if (wanted) {
            offset[i] = static_cast<std::size_t>(out - block);
        }
        out = text::decode_string(strings[i], out, end);
    }
    if (out == nullptr) {
        release_memory(memory);  // strings longer than they measured: changed meanwhile
        return {};
    }
    std::memset(out, 0, (1 + block_tail) * sizeof(WCHAR));
    const auto size = static_cast<std::size_t>(out - block) + 1;
    // The capacity is a unit a byte, but text beyond ASCII takes fewer units (CJK one for three
    // bytes): a mapped block gives back the pages past its tail, which the huge page its units
    // end in would otherwise keep in memory.
    const Memory kept = keep_first(memory, (size + block_tail) * sizeof(WCHAR));
    if (wanted && empty_seen) {
        for (std::size_t i = 0; i < count; ++i) {
            if (offset[i] == no_entry) {
                offset[i] = size - 1;  // the closing empty entry: an empty string of its own
            }
        }
    }
    return {block, size, kept};
}


}  // namespace linux_platform
