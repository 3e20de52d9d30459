// The vector form of the length scan (scan.h), the NUL of 16-bit text for lstrlenW, written once
// over a vector type V (vector.h). Included by sse2.cpp (SSE2) and avx2.cpp (AVX2), each compiling
// it for its own processor.
#ifndef ENVLIST_TEXT_LENGTH_VECTOR_H
#define ENVLIST_TEXT_LENGTH_VECTOR_H

#include "scan.h"
#include "vector.h"

namespace text::vectors {
namespace {

// How many of the lowest bits of the masks of two vectors, `low` then `high`, are clear before the
// first set one: 2 * V::bytes when none is.
template <class V>
ENVLIST_SCAN unsigned zeros_before_one(Mask low, Mask high)
{
    const std::uint64_t set = pair<V>(low, high);
    return set == 0 ? static_cast<unsigned>(2 * V::bytes) : static_cast<unsigned>(__builtin_ctzll(set));
}

// The bytes before the first NUL unit of the aligned round at `p`, which holds one. (Read again,
// as widen_round.)
template <class V>
ENVLIST_SCAN unsigned nul_in_round(const char* p)
{
    constexpr std::size_t width = V::bytes;
    __asm__("" : "+r"(p));
    const V zero = V::zero();
    const unsigned low = zeros_before_one<V>(eq16(V::load(p), zero).bits(), eq16(V::load(p + width), zero).bits());
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  zeros_before_one<V>(eq16(V::load(p + 2 * width), zero).bits(),
                                                      eq16(V::load(p + 3 * width), zero).bits());
}

// wide_length (scan.h): the first vector is read aligned with its bytes before the start shifted
// off its mask, the rest of its round a vector at a time, then a round at a time, checked at once
// through the least of its units.
template <class V>
ENVLIST_SCAN std::size_t wide_length(const Unit* text)
{
    constexpr std::size_t width = V::bytes;
    const char* const start = reinterpret_cast<const char*>(text);
    const char* p = aligned_down(text, width);
    const V zero = V::zero();
    const Mask head = eq16(V::load_aligned(p), zero).bits() >> (start - p);
    if (head != 0) {
        return static_cast<std::size_t>(__builtin_ctz(head)) / 2;
    }
    for (p += width; !aligned_to(p, round_of<V>); p += width) {
        const Mask nul = eq16(V::load_aligned(p), zero).bits();
        if (nul != 0) {
            return static_cast<std::size_t>(p - start + __builtin_ctz(nul)) / 2;
        }
    }
    for (;; p += round_of<V>) {
        const V least = minu16(minu16(minu16(V::load_aligned(p), V::load_aligned(p + width)), V::load_aligned(p + 2 * width)),
                               V::load_aligned(p + 3 * width));
        if (eq16(least, zero).any()) {
            return static_cast<std::size_t>(p - start + nul_in_round<V>(p)) / 2;
        }
    }
}

}  // namespace
}  // namespace text::vectors

#endif
