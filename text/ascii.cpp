// Fast paths over runs of ASCII for the conversions and lstrlenW: many code units at a time with
// SSE2, or AVX2 where the processor has it. Each stops exactly where its simple case ends and
// leaves the rest to the caller's unit-by-unit code, so they change no result, only the speed.
//
// The scans over NUL-ended text read whole vectors, possibly past the NUL, but never across a page
// boundary, so they cannot fault (see scan_over_read). The widening side knows its input's length
// and reads nothing outside it. Vector stores may write past what a call reports as written, but
// only into room the caller has said is there.
//
// Which instruction set runs is decided once, by resolvers that the loader runs before the
// program starts (GNU indirect functions): no writable flag picks the path.
#include "ascii.h"

#include <algorithm>
#include <cstdint>

// The vector paths need x86-64 and indirect functions (an ELF platform with glibc's loader).
#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#include <immintrin.h>
#define ENVLIST_X86 1
#else
#define ENVLIST_X86 0
#endif

namespace text {
namespace {

#if ENVLIST_X86

constexpr std::uintptr_t page_size = 4096;

// Whether `bytes` bytes from `p` lie in one page.
bool in_one_page(const void* p, std::uintptr_t bytes)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (page_size - 1)) <= page_size - bytes;
}

// Unaligned loads and stores, inlined into the scans below and, like them, not instrumented by
// AddressSanitizer (their reads past a NUL are deliberate and stay in the page).
#define ENVLIST_VECTOR_ACCESS __attribute__((always_inline, no_sanitize_address)) inline

ENVLIST_VECTOR_ACCESS __m128i load128(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

ENVLIST_VECTOR_ACCESS void store128(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

__attribute__((target("avx2"))) ENVLIST_VECTOR_ACCESS __m256i load256(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) ENVLIST_VECTOR_ACCESS void store256(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

unsigned first_set(std::uint32_t mask)
{
    return static_cast<unsigned>(__builtin_ctz(mask));
}

// Whether a NUL (a zero byte, or with `units` a zero 16-bit unit) lies in [p, end), where `end` is
// where the page ends and p is less than 128 bytes before it. Read as the 128 bytes before `end`,
// all in p's page. Where there is none, the text goes on into the next page, which is therefore
// there to be read.
__attribute__((target("avx2"))) ENVLIST_VECTOR_ACCESS bool nul_before_page_end(const char* p, const char* end,
                                                                               bool units)
{
    const char* const q = end - 128;
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t masks[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i v = load256(q + 64 * half);
        const __m256i w = load256(q + 64 * half + 32);
        const __m256i nv = units ? _mm256_cmpeq_epi16(v, zero) : _mm256_cmpeq_epi8(v, zero);
        const __m256i nw = units ? _mm256_cmpeq_epi16(w, zero) : _mm256_cmpeq_epi8(w, zero);
        masks[half] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(nv))) |
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(nw))) << 32;
    }
    const auto skip = static_cast<unsigned>(p - q);  // 1..127: the bytes before p are not the text's
    return skip < 64 ? ((masks[0] >> skip) | masks[1]) != 0 : (masks[1] >> (skip - 64)) != 0;
}

const char* page_end_of(const void* p)
{
    return reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) | (page_size - 1)) + 1);
}

// Widening. The bytes below 0x80 are the ones whose top bit is clear. A vector that holds another
// byte is widened whole all the same (the output has room for one unit a byte of input), and only
// its leading ASCII bytes are counted.
__attribute__((target("avx2"))) const char* widen_avx2(const char* p, const char* end, Unit*& out)
{
    Unit* o = out;
    while (end - p >= 64) {
        const __m256i a = load256(p);
        const __m256i b = load256(p + 32);
        store256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
        store256(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
        store256(o + 32, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
        store256(o + 48, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
        const auto high_a = static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
        const auto high_b = static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
        if ((high_a | high_b) != 0) {
            const unsigned ascii = high_a != 0 ? first_set(high_a) : 32 + first_set(high_b);
            out = o + ascii;
            return p + ascii;
        }
        p += 64;
        o += 64;
    }
    out = o;
    return p;
}

const char* widen_sse2(const char* p, const char* end, Unit*& out)
{
    Unit* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i a = load128(p);
        store128(o, _mm_unpacklo_epi8(a, zero));
        store128(o + 8, _mm_unpackhi_epi8(a, zero));
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(a));
        if (high != 0) {
            out = o + first_set(high);
            return p + first_set(high);
        }
        p += 16;
        o += 16;
    }
    out = o;
    return p;
}

// Widening up to a NUL, for strings whose length is not known: only bytes 1..127, which are the
// only bytes greater than zero as signed bytes, are widened; the scan stops at the first other
// byte, NUL included. Reads stay in the page; writes stay below `limit`.
__attribute__((target("avx2"), no_sanitize_address)) const char* widen_to_nul_avx2(const char* p, Unit*& out,
                                                                                   const Unit* limit)
{
    Unit* o = out;
    const __m256i zero = _mm256_setzero_si256();
    const char* const start = p;
    const char* readable_end = page_end_of(p);
    for (;;) {
        // 256 bytes a round; the round that holds the byte that ends the run, and what is left of
        // the page, go 32 bytes at a time.
        std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(readable_end - p) / 256,
                                                   static_cast<std::size_t>(limit - o) / 256);
        for (; rounds != 0; --rounds) {
            __m256i least = _mm256_min_epi8(load256(p), load256(p + 32));
            for (int k = 2; k < 8; ++k) {
                least = _mm256_min_epi8(least, load256(p + 32 * k));
            }
            if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(least, zero))) != 0xFFFFFFFFu) {
                break;
            }
            for (int k = 0; k < 16; ++k) {
                store256(o + 16 * k, _mm256_cvtepu8_epi16(load128(p + 16 * k)));
            }
            p += 256;
            o += 256;
        }
        while (readable_end - p >= 32 && limit - o >= 32) {
            const __m256i v = load256(p);
            store256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            store256(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
            const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, zero)));
            if (good != 0xFFFFFFFFu) {
                out = o + first_set(~good);
                return p + first_set(~good);
            }
            p += 32;
            o += 32;
        }
        // At a page boundary: go on into the next page when the text does.
        if (limit - o < 32 || readable_end - start < 128 ||
            (p != readable_end && nul_before_page_end(p, readable_end, false))) {
            break;
        }
        readable_end += page_size;
    }
    // Fewer than 32 bytes short of a page boundary, or of the room's end: the caller goes on.
    out = o;
    return p;
}

__attribute__((no_sanitize_address)) const char* widen_to_nul_sse2(const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (in_one_page(p, 16) && limit - o >= 16) {
        const __m128i a = load128(p);
        store128(o, _mm_unpacklo_epi8(a, zero));
        store128(o + 8, _mm_unpackhi_epi8(a, zero));
        const auto good = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(a, zero)));
        if (good != 0xFFFFu) {
            out = o + first_set(~good);
            return p + first_set(~good);
        }
        p += 16;
        o += 16;
    }
    out = o;
    return p;
}

// Narrowing. Units 1..127 pack to bytes 1..127, which are the only bytes greater than zero as
// signed bytes: NUL packs to 0, and every other unit to 0 or to a byte with its top bit set.
__attribute__((target("avx2"), no_sanitize_address)) const Unit* narrow_avx2(const Unit* p, char*& out,
                                                                              std::size_t room)
{
    char* o = out;
    const __m256i zero = _mm256_setzero_si256();
    const char* const start = reinterpret_cast<const char*>(p);
    const char* readable_end = page_end_of(p);
    for (;;) {
        // 128 units a round, checked together; the round that holds the unit that ends the run, and
        // what is left of the page, go 32 units at a time.
        std::size_t rounds = std::min<std::size_t>(
            static_cast<std::size_t>(readable_end - reinterpret_cast<const char*>(p)) / 256, room / 128);
        for (; rounds != 0; --rounds) {
            __m256i packed[4];
            for (int k = 0; k < 4; ++k) {
                packed[k] = _mm256_packus_epi16(load256(p + 32 * k), load256(p + 32 * k + 16));
            }
            const __m256i least =
                _mm256_min_epi8(_mm256_min_epi8(packed[0], packed[1]), _mm256_min_epi8(packed[2], packed[3]));
            if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(least, zero))) != 0xFFFFFFFFu) {
                break;
            }
            for (int k = 0; k < 4; ++k) {
                store256(o + 32 * k, _mm256_permute4x64_epi64(packed[k], 0xD8));
            }
            p += 128;
            o += 128;
            room -= 128;
        }
        while (readable_end - reinterpret_cast<const char*>(p) >= 64 && room >= 32) {
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(load256(p), load256(p + 16)), 0xD8);
            store256(o, bytes);
            const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, zero)));
            if (good != 0xFFFFFFFFu) {
                out = o + first_set(~good);
                return p + first_set(~good);
            }
            p += 32;
            o += 32;
            room -= 32;
        }
        const char* const at = reinterpret_cast<const char*>(p);
        if (room < 32 || readable_end - start < 128 || (at != readable_end && nul_before_page_end(at, readable_end, true))) {
            break;
        }
        readable_end += page_size;
    }
    out = o;
    return p;
}

__attribute__((no_sanitize_address)) const Unit* narrow_sse2(const Unit* p, char*& out, std::size_t room)
{
    char* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (room >= 16 && in_one_page(p, 32)) {
        const __m128i bytes = _mm_packus_epi16(load128(p), load128(p + 8));
        store128(o, bytes);
        const auto good = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero)));
        if (good != 0xFFFFu) {
            out = o + first_set(~good);
            return p + first_set(~good);
        }
        p += 16;
        o += 16;
        room -= 16;
    }
    out = o;
    return p;
}

// The NUL of 16-bit text: a pointer to it, or, where the next vector would cross a page, the
// point to go on from unit by unit.
__attribute__((target("avx2"), no_sanitize_address)) const Unit* find_nul_avx2(const Unit* p)
{
    const __m256i zero = _mm256_setzero_si256();
    const char* const start = reinterpret_cast<const char*>(p);
    const char* readable_end = page_end_of(p);
    for (;;) {
        // 128 units a round; the round that holds a NUL is searched 32 units at a time.
        std::size_t rounds = static_cast<std::size_t>(readable_end - reinterpret_cast<const char*>(p)) / 256;
        for (; rounds != 0; --rounds) {
            __m256i least = _mm256_min_epu16(load256(p), load256(p + 16));
            for (int k = 2; k < 8; ++k) {
                least = _mm256_min_epu16(least, load256(p + 16 * k));
            }
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(least, zero)) != 0) {
                break;
            }
            p += 128;
        }
        while (static_cast<std::size_t>(readable_end - reinterpret_cast<const char*>(p)) >= 64) {
            const auto nul = static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                 _mm256_movemask_epi8(_mm256_cmpeq_epi16(load256(p), zero)))) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                 _mm256_movemask_epi8(_mm256_cmpeq_epi16(load256(p + 16), zero))))
                                 << 32;
            if (nul != 0) {
                return p + __builtin_ctzll(nul) / 2;
            }
            p += 32;
        }
        const char* const at = reinterpret_cast<const char*>(p);
        if (readable_end - start < 128 || (at != readable_end && nul_before_page_end(at, readable_end, true))) {
            return p;  // the NUL is in the last bytes of this page
        }
        readable_end += page_size;
    }
}

__attribute__((no_sanitize_address)) const Unit* find_nul_sse2(const Unit* p)
{
    const __m128i zero = _mm_setzero_si128();
    while (in_one_page(p, 32)) {
        const auto nul = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(load128(p), zero))) |
                         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(load128(p + 8), zero))) << 16;
        if (nul != 0) {
            return p + first_set(nul) / 2;
        }
        p += 16;
    }
    return p;
}

#endif

// The scans as the callers see them, for a processor with AVX2 or without.
template <bool avx2>
const char* widen_ascii_with(const char* p, const char* end, Unit*& out)
{
#if ENVLIST_X86
    if constexpr (avx2) {
        p = widen_avx2(p, end, out);
    }
    p = widen_sse2(p, end, out);
#endif
    Unit* o = out;
    while (p != end && static_cast<unsigned char>(*p) < 0x80) {
        *o++ = static_cast<unsigned char>(*p++);
    }
    out = o;
    return p;
}

template <bool avx2>
const char* widen_to_nul_with(const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    for (;;) {
#if ENVLIST_X86
        if constexpr (avx2) {
            p = widen_to_nul_avx2(p, o, limit);
            if (static_cast<unsigned char>(*p - 1) >= 0x7F) {
                break;  // stopped at the byte that ends the run
            }
        }
        p = widen_to_nul_sse2(p, o, limit);
#endif
        // Byte by byte where the scans stopped: the byte that ends the ASCII run, the end of the
        // room, or a page boundary, after which the scans go on.
        const char* const resume = p + 16;
        while (p != resume && o != limit && static_cast<unsigned char>(*p - 1) < 0x7F) {
            *o++ = static_cast<unsigned char>(*p++);
        }
        if (p != resume) {
            break;
        }
    }
    out = o;
    return p;
}

template <bool avx2>
const Unit* narrow_ascii_with(const Unit* p, char*& out, std::size_t room)
{
    char* o = out;
    char* const stop = out + room;
    for (;;) {
#if ENVLIST_X86
        if constexpr (avx2) {
            p = narrow_avx2(p, o, static_cast<std::size_t>(stop - o));
            if (*p == 0 || *p >= 0x80) {
                break;  // stopped at the unit that ends the run
            }
        }
        p = narrow_sse2(p, o, static_cast<std::size_t>(stop - o));
#endif
        // Unit by unit where the scans stopped: a unit that is not ASCII, the NUL, the end of the
        // room, or a page boundary, after which the scans go on.
        const Unit* const resume = p + 16;
        while (p != resume && o != stop && *p != 0 && *p < 0x80) {
            *o++ = static_cast<char>(*p++);
        }
        if (p != resume) {
            break;
        }
    }
    out = o;
    return p;
}

template <bool avx2>
std::size_t wide_length_with(const Unit* text)
{
    const Unit* p = text;
    for (;;) {
#if ENVLIST_X86
        p = avx2 ? find_nul_avx2(p) : find_nul_sse2(p);
        if (*p == 0) {
            return static_cast<std::size_t>(p - text);
        }
#endif
        // Unit by unit across a page boundary; at once where the scan found the NUL.
        for (const Unit* const resume = p + 16; p != resume; ++p) {
            if (*p == 0) {
                return static_cast<std::size_t>(p - text);
            }
        }
    }
}

}  // namespace
}  // namespace text

#if ENVLIST_X86

// The resolvers: each picks the AVX2 or the SSE2 form once, while the loader relocates the
// program, before any constructor has run (so they ask the processor themselves).
extern "C" {

using WidenAscii = decltype(&text::widen_ascii_with<false>);
using WidenToNul = decltype(&text::widen_to_nul_with<false>);
using NarrowAscii = decltype(&text::narrow_ascii_with<false>);
using WideLength = decltype(&text::wide_length_with<false>);

WidenAscii envlist_pick_widen_ascii();
WidenToNul envlist_pick_widen_to_nul();
NarrowAscii envlist_pick_narrow_ascii();
WideLength envlist_pick_wide_length();

#define ENVLIST_RESOLVER __attribute__((no_sanitize("address", "undefined")))
ENVLIST_RESOLVER static bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
ENVLIST_RESOLVER WidenAscii envlist_pick_widen_ascii()
{
    return has_avx2() ? &text::widen_ascii_with<true> : &text::widen_ascii_with<false>;
}
ENVLIST_RESOLVER WidenToNul envlist_pick_widen_to_nul()
{
    return has_avx2() ? &text::widen_to_nul_with<true> : &text::widen_to_nul_with<false>;
}
ENVLIST_RESOLVER NarrowAscii envlist_pick_narrow_ascii()
{
    return has_avx2() ? &text::narrow_ascii_with<true> : &text::narrow_ascii_with<false>;
}
ENVLIST_RESOLVER WideLength envlist_pick_wide_length()
{
    return has_avx2() ? &text::wide_length_with<true> : &text::wide_length_with<false>;
}

}  // extern "C"

namespace text {
const char* widen_ascii(const char*, const char*, Unit*&) __attribute__((ifunc("envlist_pick_widen_ascii")));
const char* widen_to_nul(const char*, Unit*&, const Unit*) __attribute__((ifunc("envlist_pick_widen_to_nul")));
const Unit* narrow_ascii(const Unit*, char*&, std::size_t) __attribute__((ifunc("envlist_pick_narrow_ascii")));
std::size_t wide_length(const Unit*) __attribute__((ifunc("envlist_pick_wide_length")));
}  // namespace text

#else

namespace text {
const char* widen_ascii(const char* p, const char* end, Unit*& out)
{
    return widen_ascii_with<false>(p, end, out);
}
const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    return widen_to_nul_with<false>(p, out, limit);
}
const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return narrow_ascii_with<false>(p, out, room);
}
std::size_t wide_length(const Unit* text)
{
    return wide_length_with<false>(text);
}
}  // namespace text

#endif
