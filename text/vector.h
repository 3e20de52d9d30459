// The two vector widths that the scans (scan.h) are written over: V128 with SSE2, which
// every x86-64 processor has, and V256 with AVX2. Each is a thin wrapper over one register with
// the handful of operations the scans use, so that a scan is written once for both.
//
// Lanes are bytes or 16-bit units; a mask holds one bit a byte, lowest byte lowest bit. The
// operations are inlined into the scans and, like them, not instrumented by AddressSanitizer: the
// scans read whole aligned vectors, which may hold bytes before or after the text (never a byte of
// another page), on purpose.
#ifndef ENVLIST_TEXT_VECTOR_H
#define ENVLIST_TEXT_VECTOR_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace text::vectors {
// Each file that includes this one compiles it for its own processor (sse2.cpp for SSE2, avx2.cpp
// for AVX2), so nothing here is shared between them: all of it is internal to the file.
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
    // The units as 32-bit lanes, in order: the first half of the units, then the second.
    ENVLIST_VECTOR_OP V128 units_low32() const { return {_mm_unpacklo_epi16(v, _mm_setzero_si128())}; }
    ENVLIST_VECTOR_OP V128 units_high32() const { return {_mm_unpackhi_epi16(v, _mm_setzero_si128())}; }

    // Groups of three bytes: lane k of gather_triples holds the bytes q[3k], q[3k + 1], q[3k + 2]
    // in its low three bytes (and q[3k + 3] above them); it reads `triples_read` bytes from q.
    static constexpr std::size_t triples = bytes / 4;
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
    // The `bytes` bytes at `in` as units, in order, stored at `out` (2 * bytes bytes).
    ENVLIST_VECTOR_OP static void widen(const void* in, void* out)
    {
        const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(in));
        const __m128i z = _mm_setzero_si128();
        _mm_storeu_si128(static_cast<__m128i*>(out), _mm_unpacklo_epi8(v, z));
        _mm_storeu_si128(static_cast<__m128i*>(out) + 1, _mm_unpackhi_epi8(v, z));
    }
    // The same with each byte of 0x80..0xFF as its escape U+DC00 + byte: the bytes sign-extended
    // (0xFF00 + byte for those), then only the bits of 0xDCFF kept.
    ENVLIST_VECTOR_OP static void widen_escaped(const void* in, void* out)
    {
        const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(in));
        const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
        const __m128i keep = _mm_set1_epi16(static_cast<short>(0xDCFF));
        _mm_storeu_si128(static_cast<__m128i*>(out), _mm_and_si128(_mm_unpacklo_epi8(v, sign), keep));
        _mm_storeu_si128(static_cast<__m128i*>(out) + 1, _mm_and_si128(_mm_unpackhi_epi8(v, sign), keep));
    }
};

#define ENVLIST_AVX2_OP [[gnu::always_inline, gnu::no_sanitize_address, gnu::target("avx2")]] inline

struct V256 {
    __m256i v;

    static constexpr std::size_t bytes = 32;

    ENVLIST_AVX2_OP static V256 load(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
    ENVLIST_AVX2_OP static V256 load_aligned(const void* p)
    {
        return {_mm256_load_si256(static_cast<const __m256i*>(p))};
    }
    ENVLIST_AVX2_OP void store(void* p) const { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    ENVLIST_AVX2_OP static V256 zero() { return {_mm256_setzero_si256()}; }
    ENVLIST_AVX2_OP static V256 splat8(std::uint8_t b) { return {_mm256_set1_epi8(static_cast<char>(b))}; }
    ENVLIST_AVX2_OP static V256 splat16(std::uint16_t u) { return {_mm256_set1_epi16(static_cast<short>(u))}; }
    ENVLIST_AVX2_OP static V256 splat32(std::uint32_t u) { return {_mm256_set1_epi32(static_cast<int>(u))}; }

    ENVLIST_AVX2_OP Mask bits() const { return static_cast<Mask>(_mm256_movemask_epi8(v)); }

    ENVLIST_AVX2_OP friend V256 operator&(V256 a, V256 b) { return {_mm256_and_si256(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 operator|(V256 a, V256 b) { return {_mm256_or_si256(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 andnot(V256 a, V256 b) { return {_mm256_andnot_si256(a.v, b.v)}; }

    ENVLIST_AVX2_OP friend V256 eq8(V256 a, V256 b) { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 gt8(V256 a, V256 b) { return {_mm256_cmpgt_epi8(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 eq16(V256 a, V256 b) { return {_mm256_cmpeq_epi16(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 gt16(V256 a, V256 b) { return {_mm256_cmpgt_epi16(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 eq32(V256 a, V256 b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 gt32(V256 a, V256 b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }

    template <int count>
    ENVLIST_AVX2_OP V256 shl16() const { return {_mm256_slli_epi16(v, count)}; }
    template <int count>
    ENVLIST_AVX2_OP V256 shr16() const { return {_mm256_srli_epi16(v, count)}; }
    template <int count>
    ENVLIST_AVX2_OP V256 shl32() const { return {_mm256_slli_epi32(v, count)}; }
    template <int count>
    ENVLIST_AVX2_OP V256 shr32() const { return {_mm256_srli_epi32(v, count)}; }

    // packus works within each 128-bit half; the permutation puts the halves back in order.
    ENVLIST_AVX2_OP friend V256 pack(V256 a, V256 b)
    {
        return {_mm256_permute4x64_epi64(_mm256_packus_epi16(a.v, b.v), 0xD8)};
    }
    ENVLIST_AVX2_OP friend V256 pack32(V256 a, V256 b)
    {
        return {_mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a.v, 16), 16),
                                                            _mm256_srai_epi32(_mm256_slli_epi32(b.v, 16), 16)),
                                         0xD8)};
    }
    ENVLIST_AVX2_OP V256 units_low32() const { return {_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))}; }
    ENVLIST_AVX2_OP V256 units_high32() const { return {_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))}; }

    // Each half gathers four groups with one byte shuffle: the low half from q, the high from q + 12.
    static constexpr std::size_t triples = bytes / 4;
    static constexpr std::size_t triples_read = 12 + 16;
    ENVLIST_AVX2_OP static V256 gather_triples(const char* q)
    {
        const __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12,  //
                                                0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
        return {_mm256_shuffle_epi8(both, spread)};
    }
    static constexpr std::size_t triples_written = 12 + 16;
    ENVLIST_AVX2_OP void store_triples(char* out) const
    {
        const __m256i close = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                               0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i closed = _mm256_shuffle_epi8(v, close);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(closed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(closed, 1));
    }

    ENVLIST_AVX2_OP friend V256 min8(V256 a, V256 b) { return {_mm256_min_epi8(a.v, b.v)}; }
    ENVLIST_AVX2_OP friend V256 minu16(V256 a, V256 b) { return {_mm256_min_epu16(a.v, b.v)}; }
    ENVLIST_AVX2_OP bool any() const { return _mm256_testz_si256(v, v) == 0; }
    ENVLIST_AVX2_OP bool every() const { return _mm256_testc_si256(v, _mm256_set1_epi8(-1)) != 0; }
    // Each half widened as it is loaded.
    ENVLIST_AVX2_OP static void widen(const void* in, void* out)
    {
        const auto* const half = static_cast<const __m128i*>(in);
        _mm256_storeu_si256(static_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm_loadu_si128(half)));
        _mm256_storeu_si256(static_cast<__m256i*>(out) + 1, _mm256_cvtepu8_epi16(_mm_loadu_si128(half + 1)));
    }
    ENVLIST_AVX2_OP static void widen_escaped(const void* in, void* out)
    {
        const auto* const half = static_cast<const __m128i*>(in);
        const __m256i keep = _mm256_set1_epi16(static_cast<short>(0xDCFF));
        _mm256_storeu_si256(static_cast<__m256i*>(out), _mm256_and_si256(_mm256_cvtepi8_epi16(_mm_loadu_si128(half)), keep));
        _mm256_storeu_si256(static_cast<__m256i*>(out) + 1,
                            _mm256_and_si256(_mm256_cvtepi8_epi16(_mm_loadu_si128(half + 1)), keep));
    }
};

#undef ENVLIST_VECTOR_OP
#undef ENVLIST_AVX2_OP

// What the scans share, for either width.

// The scans read past the ends of their text on purpose (scan.h), so they are not instrumented by
// AddressSanitizer.
#define ENVLIST_SCAN [[gnu::no_sanitize_address]] inline

// The bytes of an unrolled round: four vectors.
template <class V>
constexpr std::size_t round_of = 4 * V::bytes;

template <class T>
ENVLIST_SCAN const char* aligned_down(const T* p, std::size_t to)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<const char*>(at & ~(to - 1));
}

ENVLIST_SCAN bool aligned_to(const void* p, std::size_t to)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (to - 1)) == 0;
}

// How many of the lowest bits of `mask` (a mask of one vector) are set before the first clear
// one: the vector's width when all are.
ENVLIST_SCAN unsigned ones_before_zero(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{mask}));
}

// The masks of two vectors one after the other, `low` then `high`, as one.
template <class V>
ENVLIST_SCAN std::uint64_t pair(Mask low, Mask high)
{
    return std::uint64_t{high} << V::bytes | low;
}

// The same as ones_before_zero over two vectors: 2 * V::bytes when all bits are set.
template <class V>
ENVLIST_SCAN unsigned ones_before_zero(Mask low, Mask high)
{
    const std::uint64_t clear = ~pair<V>(low, high);
    return clear == 0 ? static_cast<unsigned>(2 * V::bytes) : static_cast<unsigned>(__builtin_ctzll(clear));
}

// The bytes 1..127: the only ones greater than zero as signed bytes.
template <class V>
ENVLIST_SCAN Mask ascii_bytes(V v)
{
    return gt8(v, V::zero()).bits();
}

// Whether all the bytes of `v` are 1..127: none is below 1 as a signed byte. (A round is checked
// at once through the least of its bytes.)
template <class V>
ENVLIST_SCAN bool all_ascii(V v)
{
    return gt8(v, V::zero()).every();
}

// The head of a scan over NUL-ended text: the aligned vector `aligned`, at `first`, holds its start
// `p`, and `nul` is the mask of its NULs at or after `p`. The vector at `p` itself, unaligned, may
// be read where the text reaches into the vector after `first` (no NUL from `p` on), or where that
// vector still lies in the round that holds the NUL. Returns where that vector can be read: `p`,
// or else its place in `copy` (2 * V::bytes bytes), made two copies of `aligned` (what lies past
// `aligned` in it is then of no use to the caller).
template <class V>
ENVLIST_SCAN const char* readable_place(const char* p, const char* first, V aligned, Mask nul, char* copy)
{
    if (nul == 0 || !aligned_to(first + V::bytes, round_of<V>)) {
        return p;
    }
    aligned.store(copy);
    aligned.store(copy + V::bytes);
    return copy + (p - first);
}

// What a scan over NUL-ended text of code units `Char` (bytes or 16-bit units) knows of the text
// ahead of it, learnt an aligned vector at a time: the text holds no NUL from where the scan
// began to `seen_`, and where `nul_` is false it goes on into the vector at `seen_`, which can then
// be read too. So unaligned reads of chunks read nothing past the aligned vector that holds the
// NUL.
template <class V, class Char>
class TextAhead {
public:
    ENVLIST_SCAN explicit TextAhead(const Char* p)
        : seen_(aligned_down(p, V::bytes)),
          nul_((nuls(seen_) >> (reinterpret_cast<const char*>(p) - seen_)) != 0)
    {
        seen_ += V::bytes;
    }

    // Whether the `bytes` bytes from `p` can be read; looks at more vectors while they hold no NUL
    // and the bytes reach past them.
    ENVLIST_SCAN bool readable(const Char* p, std::size_t bytes)
    {
        const char* const end = reinterpret_cast<const char*>(p) + bytes;
        while (!nul_ && end > seen_ + V::bytes) {
            nul_ = nuls(seen_) != 0;
            seen_ += V::bytes;
        }
        return end <= (nul_ ? seen_ : seen_ + V::bytes);
    }

private:
    // The NULs of the aligned vector at `q`, as a mask of its bytes.
    ENVLIST_SCAN static Mask nuls(const char* q)
    {
        const V v = V::load_aligned(q);
        return (sizeof(Char) == 1 ? eq8(v, V::zero()) : eq16(v, V::zero())).bits();
    }

    const char* seen_;
    bool nul_;
};

}  // namespace
}  // namespace text::vectors

#endif
