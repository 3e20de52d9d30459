// lstrlenW's vector scan (scan.h), with SSE2: the NUL of 16-bit text.
#include "sse2.h"

namespace text {
namespace sse2 {
namespace {

// How many of the lowest bits of the masks of two vectors, `low` then `high`, are clear before the
// first set one: 2 * width when none is.
ENVLIST_SCAN_HELPER unsigned zeros_before_one(Mask low, Mask high)
{
    const std::uint64_t set = pair(low, high);
    return set == 0 ? static_cast<unsigned>(2 * width) : static_cast<unsigned>(__builtin_ctzll(set));
}

// The bytes before the first NUL unit of the aligned round at `p`, which holds one.
ENVLIST_SCAN_HELPER unsigned nul_in_round(const char* p)
{
    const V128 zero = V128::zero();
    const unsigned low = zeros_before_one(eq16(V128::load(p), zero).bits(), eq16(V128::load(p + width), zero).bits());
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  zeros_before_one(eq16(V128::load(p + 2 * width), zero).bits(),
                                                   eq16(V128::load(p + 3 * width), zero).bits());
}

}  // namespace
}  // namespace sse2

using namespace sse2;

// The first vector is read aligned with its bytes before the start shifted off its mask, the rest
// of its round a vector at a time, then a round at a time, checked at once through the least of
// its units.
ENVLIST_SCAN std::size_t wide_length(const Unit* text)
{
    const char* const start = reinterpret_cast<const char*>(text);
    const char* p = aligned_down(text, width);
    const V128 zero = V128::zero();
    const Mask head = eq16(V128::load_aligned(p), zero).bits() >> (start - p);
    if (head != 0) {
        return static_cast<std::size_t>(__builtin_ctz(head)) / 2;
    }
    for (p += width; !aligned_to(p, round); p += width) {
        const Mask nul = eq16(V128::load_aligned(p), zero).bits();
        if (nul != 0) {
            return static_cast<std::size_t>(p - start + __builtin_ctz(nul)) / 2;
        }
    }
    for (;; p += round) {
        const V128 least = minu16(minu16(minu16(V128::load_aligned(p), V128::load_aligned(p + width)), V128::load_aligned(p + 2 * width)),
                                  V128::load_aligned(p + 3 * width));
        if (eq16(least, zero).any()) {
            return static_cast<std::size_t>(p - start + nul_in_round(p)) / 2;
        }
    }
}

}  // namespace text
