// The memory of environment blocks.
#include "layer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace winapi {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

// `bytes` mapped on their own, starting at a huge-page boundary, with huge pages asked for
// (the system may give them or not); base null when no mapping can be made. The mapping ends at a
// huge-page boundary too when that adds no more than half the bytes, so that the last part is one
// huge page instead of hundreds of small ones: the memory it may cost beyond the bytes stays
// within half of them.
Memory map_for_huge_pages(std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX / 2 - 2 * huge_page) {
        return {};
    }
    std::size_t length = (bytes + page - 1) / page * page;
    const std::size_t whole = (length + huge_page - 1) / huge_page * huge_page;
    if (whole - length <= length / 2) {
        length = whole;
    }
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

Memory allocate_memory(std::size_t bytes)
{
    if (bytes >= large_block) {
        const Memory mapped = map_for_huge_pages(bytes);
        if (mapped.base != nullptr) {
            return mapped;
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

void release_block(const Block& block)
{
    release_memory(block.memory);
}

}  // namespace winapi
