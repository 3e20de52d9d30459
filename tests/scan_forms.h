// Each form of the vector scans (text/scan.h), to be called directly whatever this processor
// would pick (SSE2 always, AVX2 where the processor has it), and where the ASCII scans must stop:
// the tests' own statement of their rules. Shared by the layer's tests and the conversion fuzz
// target.
#ifndef ENVLIST_TESTS_SCAN_FORMS_H
#define ENVLIST_TESTS_SCAN_FORMS_H

#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#if ENVLIST_VECTOR_SCANS

struct ScanForm {
    const char* name;
    std::size_t vector_bytes;
    const char* (*widen_ascii)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_ascii)(const text::Unit*, char*&, std::size_t);
    std::size_t (*wide_length)(const text::Unit*);
    const char* (*widen_multibyte)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_multibyte)(const text::Unit*, char*&, std::size_t);
};

inline const std::vector<ScanForm>& scan_forms()
{
    static const std::vector<ScanForm> forms = [] {
        std::vector<ScanForm> all = {{"sse2", 16, text::sse2::widen_ascii, text::sse2::narrow_ascii,
                                      text::sse2::wide_length, text::sse2::widen_multibyte,
                                      text::sse2::narrow_multibyte}};
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) {
            all.push_back({"avx2", 32, text::avx2::widen_ascii, text::avx2::narrow_ascii, text::avx2::wide_length,
                           text::avx2::widen_multibyte, text::avx2::narrow_multibyte});
        }
        return all;
    }();
    return forms;
}

#endif

// The rules of the scans, written for the tests. Each says what a scan takes from `p` with room
// to spare and, for the scans beyond ASCII, with no NUL within a vector of where it stops.

// The bytes that widen_ascii takes from `p`, with room for `room` units: bytes 1..127, and each
// byte 0x80..0xFF but the first with a byte below 0x80 on either side.
inline std::size_t ascii_bytes_taken(const char* p, std::size_t room)
{
    const auto at = [p](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    std::size_t taken = 0;
    while (taken < room && at(taken) != 0 &&
           (at(taken) < 0x80 || (taken > 0 && at(taken - 1) < 0x80 && at(taken + 1) < 0x80))) {
        ++taken;
    }
    return taken;
}

// The units that narrow_ascii takes from `p`, with room for `room` bytes: units 1..127, and each
// escape unit U+DC80..U+DCFF but the first.
inline std::size_t ascii_units_taken(const char16_t* p, std::size_t room)
{
    std::size_t taken = 0;
    while (taken < room && ((p[taken] >= 1 && p[taken] <= 0x7F) || (taken > 0 && p[taken] >= 0xDC80 && p[taken] <= 0xDCFF))) {
        ++taken;
    }
    return taken;
}

// The bytes that widen_multibyte takes from `p`, in vectors of `vector_bytes`: blocks of
// vector_bytes / 2 two-byte characters or vector_bytes / 4 three-byte ones, each taken up to its
// first character that is not a valid one of its width, while the block before was full.
inline std::size_t multibyte_bytes_taken(const char* p, std::size_t vector_bytes)
{
    const auto at = [p](std::size_t k) -> std::uint32_t { return static_cast<unsigned char>(p[k]); };
    const auto continues = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    // The width of a valid two- or three-byte character at `k`, else 0.
    const auto width_at = [&](std::size_t k) -> std::size_t {
        if (at(k) >= 0xC2 && at(k) <= 0xDF && continues(k + 1)) {
            return 2;
        }
        if (at(k) >= 0xE0 && at(k) <= 0xEF && continues(k + 1) && continues(k + 2)) {
            const std::uint32_t code = (at(k) & 0x0F) << 12 | (at(k + 1) & 0x3F) << 6 | (at(k + 2) & 0x3F);
            return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
        }
        return 0;
    };
    std::size_t taken = 0;
    for (;;) {
        const std::size_t width = width_at(taken);
        const std::size_t holds = width == 2 ? vector_bytes / 2 : vector_bytes / 4;
        std::size_t characters = 0;
        while (width != 0 && characters < holds && width_at(taken) == width) {
            taken += width;
            ++characters;
        }
        if (width == 0 || characters < holds) {
            return taken;
        }
    }
}

// The units that narrow_multibyte takes from `p`, in vectors of `vector_bytes`: blocks of
// vector_bytes / 2 units of one width (0x80..0x7FF, or 0x800..0xFFFF but the surrogates), each
// up to its first unit of another, while the block before was full.
inline std::size_t multibyte_units_taken(const char16_t* p, std::size_t vector_bytes)
{
    const auto width_of = [](std::uint32_t unit) -> std::size_t {
        return unit < 0x80 ? 0 : unit < 0x800 ? 2 : unit < 0xD800 || unit > 0xDFFF ? 3 : 0;
    };
    std::size_t taken = 0;
    for (;;) {
        const std::size_t width = width_of(p[taken]);
        std::size_t units = 0;
        while (width != 0 && units < vector_bytes / 2 && width_of(p[taken]) == width) {
            ++taken;
            ++units;
        }
        if (width == 0 || units < vector_bytes / 2) {
            return taken;
        }
    }
}

#endif
