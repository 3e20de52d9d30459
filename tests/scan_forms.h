// Each vector form of the scans (text/scan.h), to be called directly whatever this processor
// would pick: SSE2 always, AVX2 where the processor has it. Shared by the layer's tests and the
// conversion fuzz target.
#ifndef ENVLIST_TESTS_SCAN_FORMS_H
#define ENVLIST_TESTS_SCAN_FORMS_H

#include "scan.h"

#include <vector>

#if ENVLIST_VECTOR_SCANS

struct ScanForm {
    const char* name;
    const char* (*widen_ascii)(const char*, const char*, text::Unit*&);
    const char* (*widen_to_nul)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_ascii)(const text::Unit*, char*&, std::size_t);
    std::size_t (*wide_length)(const text::Unit*);
    const char* (*widen_multibyte)(const char*, const char*, text::Unit*&);
    const char* (*widen_multibyte_to_nul)(const char*, text::Unit*&, const text::Unit*);
    const text::Unit* (*narrow_multibyte)(const text::Unit*, char*&, std::size_t);
    // Whether the multibyte scans take characters of one to three bytes in any mix (AVX2), not
    // only runs of one width.
    bool mixed_widths;
};

inline const std::vector<ScanForm>& scan_forms()
{
    static const std::vector<ScanForm> forms = [] {
        std::vector<ScanForm> all = {{"sse2", text::sse2::widen_ascii, text::sse2::widen_to_nul,
                                      text::sse2::narrow_ascii, text::sse2::wide_length,
                                      text::sse2::widen_multibyte, text::sse2::widen_multibyte_to_nul,
                                      text::sse2::narrow_multibyte, false}};
        if (text::has_avx2()) {
            all.push_back({"avx2", text::avx2::widen_ascii, text::avx2::widen_to_nul, text::avx2::narrow_ascii,
                           text::avx2::wide_length, text::avx2::widen_multibyte,
                           text::avx2::widen_multibyte_to_nul, text::avx2::narrow_multibyte, true});
        }
        return all;
    }();
    return forms;
}

#endif

#endif
