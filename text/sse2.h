// What the vector scans (scan.h) are written with: one 16-byte SSE2 register as a small type with
// the handful of operations the scans use, SSSE3's shuffle by a table, and the reads of NUL-ended
// text that they share.
// Included only by the scans' own file (scans_sse2.cpp).
//
// Lanes are bytes or 16-bit units; a mask holds one bit a byte, lowest byte lowest bit. Everything
// here is inlined into the scans and, like them, not instrumented by AddressSanitizer: the scans
// read whole aligned vectors, which may hold bytes before or after the text (never a byte of
// another page), on purpose.
#ifndef ENVLIST_TEXT_SSE2_H
#define ENVLIST_TEXT_SSE2_H

#include "scan.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>

#include <cstddef>
#include <cstdint>

namespace text::sse2 {
namespace {

using Mask = std::uint32_t;

#define ENVLIST_VECTOR_OP [[gnu::always_inline, gnu::no_sanitize_address]] inline

struct V128 {
    __m128i v;

    static constexpr std::size_t bytes = 16;

    ENVLIST_VECTOR_OP static V128 load(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
    ENVLIST_VECTOR_OP static V128 load_aligned(const void* p)
    {
        return {_mm_load_si128(static_cast<const __m128i*>(p))};
    }
    ENVLIST_VECTOR_OP void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    ENVLIST_VECTOR_OP static V128 zero() { return {_mm_setzero_si128()}; }
    ENVLIST_VECTOR_OP static V128 splat8(std::uint8_t b) { return {_mm_set1_epi8(static_cast<char>(b))}; }
    ENVLIST_VECTOR_OP static V128 splat16(std::uint16_t u) { return {_mm_set1_epi16(static_cast<short>(u))}; }
    ENVLIST_VECTOR_OP static V128 splat32(std::uint32_t u) { return {_mm_set1_epi32(static_cast<int>(u))}; }

    // The top bit of each byte.
    ENVLIST_VECTOR_OP Mask bits() const { return static_cast<Mask>(_mm_movemask_epi8(v)); }

    ENVLIST_VECTOR_OP friend V128 operator&(V128 a, V128 b) { return {_mm_and_si128(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 operator|(V128 a, V128 b) { return {_mm_or_si128(a.v, b.v)}; }
    // ~a & b
    ENVLIST_VECTOR_OP friend V128 andnot(V128 a, V128 b) { return {_mm_andnot_si128(a.v, b.v)}; }

    // Comparisons: all ones in each lane where they hold. Bytes compare as signed bytes, units as
    // signed 16-bit numbers.
    ENVLIST_VECTOR_OP friend V128 eq8(V128 a, V128 b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 gt8(V128 a, V128 b) { return {_mm_cmpgt_epi8(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 eq16(V128 a, V128 b) { return {_mm_cmpeq_epi16(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 gt16(V128 a, V128 b) { return {_mm_cmpgt_epi16(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 eq32(V128 a, V128 b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 gt32(V128 a, V128 b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }

    template <int count>
    ENVLIST_VECTOR_OP V128 shl16() const { return {_mm_slli_epi16(v, count)}; }
    template <int count>
    ENVLIST_VECTOR_OP V128 shr16() const { return {_mm_srli_epi16(v, count)}; }
    template <int count>
    ENVLIST_VECTOR_OP V128 shl32() const { return {_mm_slli_epi32(v, count)}; }
    template <int count>
    ENVLIST_VECTOR_OP V128 shr32() const { return {_mm_srli_epi32(v, count)}; }

    // The units of `a` then `b` as bytes, in order; a unit above 0xFF becomes 0xFF.
    ENVLIST_VECTOR_OP friend V128 pack(V128 a, V128 b) { return {_mm_packus_epi16(a.v, b.v)}; }
    // The 32-bit lanes of `a` then `b`, each below 0x10000, as units, in order. (packs saturates
    // as signed numbers: each lane is first made the signed number of its low 16 bits.)
    ENVLIST_VECTOR_OP friend V128 pack32(V128 a, V128 b)
    {
        return {_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a.v, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b.v, 16), 16))};
    }
    // The bytes of `low` and `high` as units, in order, each byte of `low` the low half of its
    // unit and the byte of `high` at its place the high half: the first eight, then the last.
    ENVLIST_VECTOR_OP friend V128 units_low(V128 low, V128 high) { return {_mm_unpacklo_epi8(low.v, high.v)}; }
    ENVLIST_VECTOR_OP friend V128 units_high(V128 low, V128 high) { return {_mm_unpackhi_epi8(low.v, high.v)}; }
    // The units of `a` and `b` in pairs as 32-bit lanes, the unit of `a` low: the first four pairs,
    // then the last.
    ENVLIST_VECTOR_OP friend V128 pairs_low(V128 a, V128 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
    ENVLIST_VECTOR_OP friend V128 pairs_high(V128 a, V128 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
    // The units as 32-bit lanes, in order: the first half of the units, then the second.
    ENVLIST_VECTOR_OP V128 units_low32() const { return {_mm_unpacklo_epi16(v, _mm_setzero_si128())}; }
    ENVLIST_VECTOR_OP V128 units_high32() const { return {_mm_unpackhi_epi16(v, _mm_setzero_si128())}; }
    // `a` where `mask` is set, else `b`.
    ENVLIST_VECTOR_OP friend V128 select(V128 mask, V128 a, V128 b)
    {
        return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
    }

    // Groups of three bytes: lane k of gather_triples holds the bytes q[3k], q[3k + 1], q[3k + 2]
    // in its low three bytes (and q[3k + 3] above them); it reads `triples_read` bytes from q.
    static constexpr std::size_t triples = 4;
    static constexpr std::size_t triples_read = 3 * (triples - 1) + 4;
    ENVLIST_VECTOR_OP static V128 gather_triples(const char* q)
    {
        std::uint32_t w[4];
        for (int k = 0; k < 4; ++k) {
            __builtin_memcpy(&w[k], q + 3 * k, 4);
        }
        return {_mm_setr_epi32(static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3]))};
    }
    // The low three bytes of each 32-bit lane, one after the other at `out`: 3 * triples bytes,
    // and no more than `triples_written` written.
    static constexpr std::size_t triples_written = 3 * (triples - 1) + 4;
    ENVLIST_VECTOR_OP void store_triples(char* out) const
    {
        const std::uint32_t w[4] = {static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)),
                                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4))),
                                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8))),
                                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)))};
        for (int k = 0; k < 4; ++k) {
            __builtin_memcpy(out + 3 * k, &w[k], 4);
        }
    }

    // The lesser of each pair of bytes, as signed bytes (as gt8 orders them). SSE2 has only the
    // unsigned minimum: the bytes are moved by 0x80 into its order and back.
    ENVLIST_VECTOR_OP friend V128 min8(V128 a, V128 b)
    {
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        return {_mm_xor_si128(_mm_min_epu8(_mm_xor_si128(a.v, bias), _mm_xor_si128(b.v, bias)), bias)};
    }
    // The lesser of each pair of units, as unsigned numbers: a, less the amount by which a exceeds b.
    ENVLIST_VECTOR_OP friend V128 minu16(V128 a, V128 b) { return {_mm_sub_epi16(a.v, _mm_subs_epu16(a.v, b.v))}; }
    // For a vector of comparison results (each byte all ones or zero): whether any holds.
    ENVLIST_VECTOR_OP bool any() const { return _mm_movemask_epi8(v) != 0; }
    // For a vector of comparison results: whether all hold.
    ENVLIST_VECTOR_OP bool every() const { return _mm_movemask_epi8(v) == 0xFFFF; }
    // The 16 bytes at `in` as units, in order, stored at `out` (32 bytes).
    ENVLIST_VECTOR_OP static void bytes_to_units(const void* in, void* out)
    {
        const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(in));
        const __m128i z = _mm_setzero_si128();
        _mm_storeu_si128(static_cast<__m128i*>(out), _mm_unpacklo_epi8(v, z));
        _mm_storeu_si128(static_cast<__m128i*>(out) + 1, _mm_unpackhi_epi8(v, z));
    }
    // The same with each byte of 0x80..0xFF as its escape U+DC00 + byte: the bytes sign-extended
    // (0xFF00 + byte for those), then only the bits of 0xDCFF kept.
    ENVLIST_VECTOR_OP static void bytes_to_escaped_units(const void* in, void* out)
    {
        const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(in));
        const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
        const __m128i keep = _mm_set1_epi16(static_cast<short>(0xDCFF));
        _mm_storeu_si128(static_cast<__m128i*>(out), _mm_and_si128(_mm_unpacklo_epi8(v, sign), keep));
        _mm_storeu_si128(static_cast<__m128i*>(out) + 1, _mm_and_si128(_mm_unpackhi_epi8(v, sign), keep));
    }
};

#undef ENVLIST_VECTOR_OP

// SSSE3, for the scans that take it where the processor has it (asked by has_ssse3, scan.h): its
// shuffle of the bytes of a vector by a vector of places (pshufb), from a table of 256 ways.
#define ENVLIST_SCAN_SSSE3 [[gnu::target("ssse3"), gnu::always_inline, gnu::no_sanitize_address]] inline

struct Shuffles {
    std::array<std::array<std::uint8_t, V128::bytes>, 256> places;  // 0x80: a zero byte
    std::array<std::uint8_t, 256> count;                          // what each way keeps
};

// The bytes of `v` at the places of way `way` of `table`.
ENVLIST_SCAN_SSSE3 V128 shuffled(const Shuffles& table, unsigned way, V128 v)
{
    return {_mm_shuffle_epi8(v.v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.places[way].data())))};
}

// What the scans share.

// The scans read past the ends of their text on purpose (scan.h), so neither they nor their
// helpers are instrumented by AddressSanitizer.
#define ENVLIST_SCAN [[gnu::no_sanitize_address]]
#define ENVLIST_SCAN_HELPER [[gnu::no_sanitize_address]] inline
// A step of a scan (of the ASCII scans, of the search for the NUL, and the look ahead for the NUL
// of the scans beyond ASCII) that the optimised build inlines anyway, marked so that it is inlined
// in every build: a byte takes the same calls at every optimisation.
#define ENVLIST_SCAN_STEP [[gnu::always_inline, gnu::no_sanitize_address]] inline

constexpr std::size_t width = V128::bytes;
// The bytes of a round: four vectors, checked at once.
constexpr std::size_t round = 4 * width;
static_assert(width == scan_vector && round == scan_round && round <= scan_over_read && round == ascii_scan_room);

template <class T>
ENVLIST_SCAN_HELPER const char* aligned_down(const T* p, std::size_t to)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<const char*>(at & ~(to - 1));
}

ENVLIST_SCAN_HELPER bool aligned_to(const void* p, std::size_t to)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (to - 1)) == 0;
}

// How many of the lowest bits of `mask` (a mask of one vector) are set before the first clear
// one: the vector's width when all are.
ENVLIST_SCAN_HELPER unsigned ones_before_zero(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{mask}));
}

// The masks of two vectors one after the other, `low` then `high`, as one.
ENVLIST_SCAN_HELPER std::uint64_t pair(Mask low, Mask high)
{
    return std::uint64_t{high} << width | low;
}

// The same as ones_before_zero over two vectors: 2 * width when all bits are set.
ENVLIST_SCAN_HELPER unsigned ones_before_zero(Mask low, Mask high)
{
    const std::uint64_t clear = ~pair(low, high);
    return clear == 0 ? static_cast<unsigned>(2 * width) : static_cast<unsigned>(__builtin_ctzll(clear));
}

// The bytes 1..127: the only ones greater than zero as signed bytes.
ENVLIST_SCAN_STEP Mask ascii_bytes(V128 v)
{
    return gt8(v, V128::zero()).bits();
}

// Whether all the bytes of `v` are 1..127: none is below 1 as a signed byte. (A round is checked
// at once through the least of its bytes.)
ENVLIST_SCAN_STEP bool all_ascii(V128 v)
{
    return gt8(v, V128::zero()).every();
}

// The head of a scan over NUL-ended text: the aligned vector `aligned`, at `first`, holds its start
// `p`, and `nul` is the mask of its NULs at or after `p`. The vector at `p` itself, unaligned, may
// be read where the text reaches into the vector after `first` (no NUL from `p` on), or where that
// vector still lies in the round that holds the NUL. Returns where that vector can be read: `p`,
// or else its place in `copy` (2 * width bytes), made two copies of `aligned` (what lies past
// `aligned` in it is then of no use to the caller).
ENVLIST_SCAN_STEP const char* readable_place(const char* p, const char* first, V128 aligned, Mask nul, char* copy)
{
    if (nul == 0 || !aligned_to(first + width, round)) {
        return p;
    }
    aligned.store(copy);
    aligned.store(copy + width);
    return copy + (p - first);
}

// What a scan over NUL-ended text of code units `Char` (bytes or 16-bit units) knows of the text
// ahead of it, learnt an aligned vector at a time: the text holds no NUL from where the scan
// began to `seen_`, and where `nul_` is false it goes on into the vector at `seen_`, which can then
// be read too. So unaligned reads of chunks read nothing past the aligned vector that holds the
// NUL.
template <class Char>
class TextAhead {
public:
    ENVLIST_SCAN_STEP explicit TextAhead(const Char* p)
        : seen_(aligned_down(p, width)),
          nul_((nuls(seen_) >> (reinterpret_cast<const char*>(p) - seen_)) != 0)
    {
        seen_ += width;
    }

    // Whether the `bytes` bytes from `p` can be read; looks at more vectors while they hold no NUL
    // and the bytes reach past them.
    ENVLIST_SCAN_STEP bool readable(const Char* p, std::size_t bytes)
    {
        const char* const end = reinterpret_cast<const char*>(p) + bytes;
        while (!nul_ && end > seen_ + width) {
            nul_ = nuls(seen_) != 0;
            seen_ += width;
        }
        return end <= (nul_ ? seen_ : seen_ + width);
    }

private:
    // The NULs of the aligned vector at `q`, as a mask of its bytes.
    ENVLIST_SCAN_STEP static Mask nuls(const char* q)
    {
        const V128 v = V128::load_aligned(q);
        return (sizeof(Char) == 1 ? eq8(v, V128::zero()) : eq16(v, V128::zero())).bits();
    }

    const char* seen_;
    bool nul_;
};

}  // namespace
}  // namespace text::sse2

#endif
