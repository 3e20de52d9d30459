// The AVX2 forms of the vector scans (scan.h): the code of the SSE2 forms over 32-byte vectors,
// all of it compiled for processors with AVX2.
#include "scan.h"

#if ENVLIST_VECTOR_SCANS
#include <immintrin.h>  // the headers of the vector code, before the code for AVX2 begins

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "decode_vector.h"
#include "encode_vector.h"
#include "length_vector.h"

namespace text::avx2 {

const char* widen_ascii(const char* p, Unit*& out, const Unit* limit)
{
    return vectors::widen_ascii<vectors::V256>(p, out, limit);
}

const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return vectors::narrow_ascii<vectors::V256>(p, out, room);
}

std::size_t wide_length(const Unit* text)
{
    return vectors::wide_length<vectors::V256>(text);
}

const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit)
{
    return vectors::widen_multibyte<vectors::V256>(p, out, limit);
}

const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    return vectors::narrow_multibyte<vectors::V256>(p, out, room);
}

}  // namespace text::avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
