// Each form of the vector scans (text/scan.h), to be called directly whatever this processor
// would pick (SSE2 always, AVX2 where the processor has it), and where the ASCII scans must stop:
// the tests' own statement of their rules. Shared by the layer's tests and the conversion fuzz
// target.
#ifndef ENVLIST_TESTS_SCAN_FORMS_H
#define ENVLIST_TESTS_SCAN_FORMS_H

#include "scan.h"

#include <cstddef>
#include <vector>

#if ENVLIST_VECTOR_SCANS

struct ScanForm {
    const char* name;
    const char* (*widen_to_nul)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_ascii)(const text::Unit*, char*&, std::size_t);
    std::size_t (*wide_length)(const text::Unit*);
    const char* (*widen_multibyte_to_nul)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_multibyte)(const text::Unit*, char*&, std::size_t);
};

inline const std::vector<ScanForm>& scan_forms()
{
    static const std::vector<ScanForm> forms = [] {
        std::vector<ScanForm> all = {{"sse2", text::sse2::widen_to_nul, text::sse2::narrow_ascii,
                                      text::sse2::wide_length, text::sse2::widen_multibyte_to_nul,
                                      text::sse2::narrow_multibyte}};
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) {
            all.push_back({"avx2", text::avx2::widen_to_nul, text::avx2::narrow_ascii, text::avx2::wide_length,
                           text::avx2::widen_multibyte_to_nul, text::avx2::narrow_multibyte});
        }
        return all;
    }();
    return forms;
}

#endif

// The bytes that widen_to_nul takes from `p`, with room for `room` units: bytes 1..127, and each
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

#endif
