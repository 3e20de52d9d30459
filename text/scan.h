// The vector scans: the fast paths of the decoder (decode.cpp), the encoder (encode.cpp) and
// lstrlenW, many code units at a time. Each takes a run of its own kind of text and leaves the
// rest to the caller's character-by-character code, so they change no result, only the speed.
//
// They need x86-64 and glibc (ENVLIST_VECTOR_SCANS). Each is written once over a vector type
// (decode_vector.h, encode_vector.h, length_vector.h) and comes in two forms: SSE2, which every
// x86-64 processor has (sse2.cpp), and AVX2 (avx2.cpp). Which one the process runs is picked once,
// by the compiler's function multiversioning (scan.cpp): at start-up, before main, a resolver asks
// the processor and fills the slot every call goes through, which is then made read-only.
// Elsewhere (the Windows build) the ASCII scans are their rules, and the scans beyond ASCII take
// nothing.
#ifndef ENVLIST_TEXT_SCAN_H
#define ENVLIST_TEXT_SCAN_H

#include "text.h"

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#define ENVLIST_VECTOR_SCANS 1
#else
#define ENVLIST_VECTOR_SCANS 0
#endif

namespace text {

// Over NUL-ended text the scans read whole aligned vectors, which may hold bytes before the
// text's start and after its NUL; an aligned vector never crosses a page, so they cannot fault.
// They read no further than the end of the aligned block of 4 vectors that holds the NUL: at most
// `scan_over_read` bytes past it. Blocks that carry at least that many readable bytes after their
// last NUL keep those reads inside their own allocation.
inline constexpr std::size_t scan_over_read = 128;

// The rules of the ASCII scans, a byte or unit at a time, from `p` on in a run that a scan began
// at `start` (what they take at `start` differs from what they take after it): where a vector
// form leaves off near its limit, and the scans themselves where there are no vectors.
// widen_ascii_rule widens the bytes 1..127 of NUL-ended text, and in passing each lone high byte:
// a byte of 0x80..0xFF after a byte 1..127 the scan took (so never the one at `start`) and before
// a byte below 0x80 (the NUL included, which still ends the scan). No valid sequence holds such a
// byte: it becomes its escape U+DC00 + byte. It stops at the first other byte (the NUL included)
// or when `out` reaches `limit`.
const char* widen_ascii_rule(const char* start, const char* p, Unit*& out, const Unit* limit);
// narrow_ascii_rule narrows the units 1..127, and in passing each escape unit U+DC80..U+DCFF other
// than the one at `start`, as its low byte: the unit before it is one the scan took, so no high
// surrogate pairs with it (only a form with escaped bytes and without CR LF may use this scan). It
// stops at the first other unit (the NUL included) or when `room` bytes are written.
const Unit* narrow_ascii_rule(const Unit* start, const Unit* p, char*& out, std::size_t room);

// The scans. Each advances `out` and returns where it stopped, which may be where it began.
//  - widen_ascii(p, out, limit): what widen_ascii_rule(p, p, out, limit) takes, exactly.
//  - narrow_ascii(p, out, room): what narrow_ascii_rule(p, p, out, room) takes, exactly.
//  - wide_length(text): the number of units before the NUL.
//  - widen_multibyte(p, out, limit): valid two- and three-byte characters of NUL-ended
//    text, as the decoder decodes them, in chunks of one width (a vector of two-byte characters,
//    or four or eight three-byte ones), each up to its first character of another width or no
//    valid one, as long as the chunk before took all it could hold. It may stop short of that
//    near its limit or the NUL, and writes no unit at or past `limit`.
//  - narrow_multibyte(p, out, room): units 0x80..0xFFFF that are no surrogate, as UTF-8, in
//    chunks of a vector of units of one width, as widen_multibyte; it writes no byte past
//    out + room.
#if ENVLIST_VECTOR_SCANS
[[gnu::target("default")]] const char* widen_ascii(const char* p, Unit*& out, const Unit* limit);
[[gnu::target("avx2")]] const char* widen_ascii(const char* p, Unit*& out, const Unit* limit);
[[gnu::target("default")]] const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);
[[gnu::target("avx2")]] const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);
[[gnu::target("default")]] std::size_t wide_length(const Unit* text);
[[gnu::target("avx2")]] std::size_t wide_length(const Unit* text);
[[gnu::target("default")]] const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit);
[[gnu::target("avx2")]] const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit);
[[gnu::target("default")]] const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room);
[[gnu::target("avx2")]] const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room);

// Each form by itself, for the tests to call whatever this processor would pick. The AVX2 forms
// run only on a processor with AVX2.
namespace sse2 {
const char* widen_ascii(const char* p, Unit*& out, const Unit* limit);
const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);
std::size_t wide_length(const Unit* text);
const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit);
const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room);
}  // namespace sse2
namespace avx2 {
const char* widen_ascii(const char* p, Unit*& out, const Unit* limit);
const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);
std::size_t wide_length(const Unit* text);
const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit);
const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room);
}  // namespace avx2
#else
inline const char* widen_ascii(const char* p, Unit*& out, const Unit* limit)
{
    return widen_ascii_rule(p, p, out, limit);
}
inline const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return narrow_ascii_rule(p, p, out, room);
}
inline std::size_t wide_length(const Unit* text)
{
    const Unit* p = text;
    while (*p != 0) {
        ++p;
    }
    return static_cast<std::size_t>(p - text);
}
inline const char* widen_multibyte(const char* p, Unit*&, const Unit*)
{
    return p;
}
inline const Unit* narrow_multibyte(const Unit* p, char*&, std::size_t)
{
    return p;
}
#endif

}  // namespace text

#endif
