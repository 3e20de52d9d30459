// Fast paths for the conversions and lstrlenW (scan.h): their vector forms compiled once a width,
// and the rule of the length scan. (The rules of the conversions' scans are beside the
// conversions themselves: decode.cpp, encode.cpp.)
//
// Each scan is written once, over a vector type, in the file of its family (vector_scans.h names
// them), and compiled twice from there: with V128 (SSE2) and with V256 (AVX2). Which of the two the program uses is decided once, by
// resolvers that the loader runs before the program starts (GNU indirect functions): no writable
// flag picks the path. Where there are no vectors (the Windows build), the rules are the scans.
#include "scan.h"

#include <cstdint>

#if ENVLIST_VECTOR_SCANS
#include "shapes.h"
#include "vector.h"
#endif

namespace text {

namespace scalar {

// The rule of the length scan.

std::size_t wide_length(const Unit* text)
{
    const Unit* p = text;
    while (*p != 0) {
        ++p;
    }
    return static_cast<std::size_t>(p - text);
}

}  // namespace scalar

#if ENVLIST_VECTOR_SCANS

namespace sse2 {
using V = V128;
#include "vector_scans.h"
}  // namespace sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
namespace avx2 {
using V = V256;
#include "vector_scans.h"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

__attribute__((no_sanitize("address", "undefined", "thread"))) bool has_avx2()
{
    __builtin_cpu_init();
    // The AVX2 forms use the bit instructions that come with AVX2 too (BMI1, BMI2, POPCNT);
    // all are asked for.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

#endif

}  // namespace text

#if ENVLIST_VECTOR_SCANS

// The resolvers: each picks the AVX2 or the SSE2 form once, while the loader relocates the
// program, before any constructor has run (so they ask the processor themselves).
extern "C" {

using WidenAscii = decltype(&text::scalar::widen_ascii);
using WidenToNul = decltype(&text::scalar::widen_to_nul);
using NarrowAscii = decltype(&text::scalar::narrow_ascii);
using WideLength = decltype(&text::scalar::wide_length);
using WidenMultibyte = decltype(&text::scalar::widen_multibyte);
using WidenMultibyteToNul = decltype(&text::scalar::widen_multibyte_to_nul);
using NarrowMultibyte = decltype(&text::scalar::narrow_multibyte);

WidenAscii envlist_pick_widen_ascii();
WidenToNul envlist_pick_widen_to_nul();
NarrowAscii envlist_pick_narrow_ascii();
WideLength envlist_pick_wide_length();
WidenMultibyte envlist_pick_widen_multibyte();
WidenMultibyteToNul envlist_pick_widen_multibyte_to_nul();
NarrowMultibyte envlist_pick_narrow_multibyte();

#define ENVLIST_RESOLVER __attribute__((no_sanitize("address", "undefined", "thread")))
ENVLIST_RESOLVER WidenAscii envlist_pick_widen_ascii()
{
    return text::has_avx2() ? &text::avx2::widen_ascii : &text::sse2::widen_ascii;
}
ENVLIST_RESOLVER WidenToNul envlist_pick_widen_to_nul()
{
    return text::has_avx2() ? &text::avx2::widen_to_nul : &text::sse2::widen_to_nul;
}
ENVLIST_RESOLVER NarrowAscii envlist_pick_narrow_ascii()
{
    return text::has_avx2() ? &text::avx2::narrow_ascii : &text::sse2::narrow_ascii;
}
ENVLIST_RESOLVER WideLength envlist_pick_wide_length()
{
    return text::has_avx2() ? &text::avx2::wide_length : &text::sse2::wide_length;
}
ENVLIST_RESOLVER WidenMultibyte envlist_pick_widen_multibyte()
{
    return text::has_avx2() ? &text::avx2::widen_multibyte : &text::sse2::widen_multibyte;
}
ENVLIST_RESOLVER WidenMultibyteToNul envlist_pick_widen_multibyte_to_nul()
{
    return text::has_avx2() ? &text::avx2::widen_multibyte_to_nul : &text::sse2::widen_multibyte_to_nul;
}
ENVLIST_RESOLVER NarrowMultibyte envlist_pick_narrow_multibyte()
{
    return text::has_avx2() ? &text::avx2::narrow_multibyte : &text::sse2::narrow_multibyte;
}

}  // extern "C"

namespace text {
const char* widen_ascii(const char*, const char*, Unit*&) __attribute__((ifunc("envlist_pick_widen_ascii")));
const char* widen_to_nul(const char*, Unit*&, const Unit*) __attribute__((ifunc("envlist_pick_widen_to_nul")));
const Unit* narrow_ascii(const Unit*, char*&, std::size_t) __attribute__((ifunc("envlist_pick_narrow_ascii")));
std::size_t wide_length(const Unit*) __attribute__((ifunc("envlist_pick_wide_length")));
const char* widen_multibyte(const char*, const char*, Unit*&) __attribute__((ifunc("envlist_pick_widen_multibyte")));
const char* widen_multibyte_to_nul(const char*, Unit*&, const Unit*)
    __attribute__((ifunc("envlist_pick_widen_multibyte_to_nul")));
const Unit* narrow_multibyte(const Unit*, char*&, std::size_t) __attribute__((ifunc("envlist_pick_narrow_multibyte")));
}  // namespace text

#else

namespace text {
const char* widen_ascii(const char* p, const char* end, Unit*& out)
{
    return scalar::widen_ascii(p, end, out);
}
const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    return scalar::widen_to_nul(p, out, limit);
}
const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return scalar::narrow_ascii(p, out, room);
}
std::size_t wide_length(const Unit* text)
{
    return scalar::wide_length(text);
}
const char* widen_multibyte(const char* p, const char* end, Unit*& out)
{
    return scalar::widen_multibyte(p, end, out);
}
const char* widen_multibyte_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    return scalar::widen_multibyte_to_nul(p, out, limit);
}
const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    return scalar::narrow_multibyte(p, out, room);
}
}  // namespace text

#endif
