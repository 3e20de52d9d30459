// Fast paths over runs of ASCII for the conversions and lstrlenW: many code units at a time with
// SSE2, or AVX2 where the processor has it. Each stops where its simple case ends and leaves the
// rest to the caller's unit-by-unit code, so they change no result, only the speed.
//
// The scans over NUL-ended 16-bit text read whole vectors, possibly past the NUL, but never across
// a page boundary, so they cannot fault; blocks this layer hands out carry a zeroed tail, so that
// those reads stay inside the allocation too.
#include "layer.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ENVLIST_X86 1
#else
#define ENVLIST_X86 0
#endif

namespace winapi {
namespace {

constexpr std::uintptr_t page_size = 4096;

// Whether `bytes` bytes from `p` lie in one page.
bool in_one_page(const void* p, std::uintptr_t bytes)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (page_size - 1)) <= page_size - bytes;
}

#if ENVLIST_X86

bool avx2_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool avx2 = avx2_available();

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

__attribute__((target("avx2"))) const char* widen_avx2(const char* p, const char* end, WCHAR*& out)
{
    WCHAR* o = out;
    while (end - p >= 64) {
        const __m256i a = load256(p);
        const __m256i b = load256(p + 32);
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
            break;
        }
        store256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
        store256(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
        store256(o + 32, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
        store256(o + 48, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
        p += 64;
        o += 64;
    }
    out = o;
    return p;
}

const char* widen_sse2(const char* p, const char* end, WCHAR*& out)
{
    WCHAR* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i a = load128(p);
        if (_mm_movemask_epi8(a) != 0) {
            break;
        }
        store128(o, _mm_unpacklo_epi8(a, zero));
        store128(o + 8, _mm_unpackhi_epi8(a, zero));
        p += 16;
        o += 16;
    }
    out = o;
    return p;
}

// Units 1..127 pack to bytes 1..127, which are the only ones greater than zero as signed bytes:
// NUL packs to 0, and every other unit to 0 or to a byte with its top bit set.
__attribute__((target("avx2"), no_sanitize_address)) const WCHAR* narrow_avx2(const WCHAR* p, char*& out,
                                                                              std::size_t room)
{
    char* o = out;
    const __m256i zero = _mm256_setzero_si256();
    while (room >= 64 && in_one_page(p, 128)) {
        const __m256i low = _mm256_packus_epi16(load256(p), load256(p + 16));
        const __m256i high = _mm256_packus_epi16(load256(p + 32), load256(p + 48));
        const __m256i ascii = _mm256_and_si256(_mm256_cmpgt_epi8(low, zero), _mm256_cmpgt_epi8(high, zero));
        if (_mm256_movemask_epi8(ascii) != -1) {
            break;
        }
        store256(o, _mm256_permute4x64_epi64(low, 0xD8));
        store256(o + 32, _mm256_permute4x64_epi64(high, 0xD8));
        p += 64;
        o += 64;
        room -= 64;
    }
    out = o;
    return p;
}

__attribute__((no_sanitize_address)) const WCHAR* narrow_sse2(const WCHAR* p, char*& out, std::size_t room)
{
    char* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (room >= 16 && in_one_page(p, 32)) {
        const __m128i bytes = _mm_packus_epi16(load128(p), load128(p + 8));
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero)) != 0xFFFF) {
            break;
        }
        store128(o, bytes);
        p += 16;
        o += 16;
        room -= 16;
    }
    out = o;
    return p;
}

__attribute__((target("avx2"), no_sanitize_address)) const WCHAR* find_nul_avx2(const WCHAR* p)
{
    const __m256i zero = _mm256_setzero_si256();
    while (in_one_page(p, 128)) {
        __m256i least = _mm256_min_epu16(load256(p), load256(p + 16));
        least = _mm256_min_epu16(least, load256(p + 32));
        least = _mm256_min_epu16(least, load256(p + 48));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(least, zero)) != 0) {
            break;
        }
        p += 64;
    }
    return p;
}

__attribute__((no_sanitize_address)) const WCHAR* find_nul_sse2(const WCHAR* p)
{
    const __m128i zero = _mm_setzero_si128();
    while (in_one_page(p, 32)) {
        const __m128i either = _mm_or_si128(_mm_cmpeq_epi16(load128(p), zero),
                                            _mm_cmpeq_epi16(load128(p + 8), zero));
        if (_mm_movemask_epi8(either) != 0) {
            break;
        }
        p += 16;
    }
    return p;
}

#endif

}  // namespace

const char* widen_ascii(const char* p, const char* end, WCHAR*& out)
{
#if ENVLIST_X86
    if (avx2) {
        p = widen_avx2(p, end, out);
    }
    return widen_sse2(p, end, out);
#else
    (void)end;
    (void)out;
    return p;
#endif
}

const WCHAR* narrow_ascii(const WCHAR* p, char*& out, std::size_t room)
{
#if ENVLIST_X86
    return avx2 ? narrow_avx2(p, out, room) : narrow_sse2(p, out, room);
#else
    (void)out;
    (void)room;
    return p;
#endif
}

std::size_t wide_length(const WCHAR* text)
{
    const WCHAR* p = text;
    for (;;) {
#if ENVLIST_X86
        p = avx2 ? find_nul_avx2(p) : find_nul_sse2(p);
#endif
        // Unit by unit across a page boundary or through the vector that holds the NUL.
        for (const WCHAR* stop = p + 64; p != stop; ++p) {
            if (*p == 0) {
                return static_cast<std::size_t>(p - text);
            }
        }
    }
}

}  // namespace winapi
