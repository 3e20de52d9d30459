// The vector scans, which speed up the decoder (decode.cpp), the encoder (encode.cpp) and
// lstrlenW, sixteen bytes at a time with SSE2, which every x86-64 processor has, and for text
// beyond ASCII also with SSSE3 where the processor has it. Each takes one kind of text and leaves
// everything else to its caller's plain code, a character at a time, so they change no result,
// only the speed. (The ASCII scans also take, in passing, the bytes that
// are no UTF-8 and stand alone between bytes of ASCII, and their escapes: on text that holds many,
// stopping at each would cost more than half of printenv's time again; bench/results.md.)
//
// They are built where ENVLIST_VECTORS is 1 (the CMake option of that name: on by default for
// x86-64, off for every other processor and for the Windows build) and called directly; the one
// choice made at run time is between the SSE2 and the SSSE3 ways of decode_multibyte and
// encode_multibyte, by what the C library found of the processor at start-up (has_ssse3). Where
// it is 0 they are declared but never defined: `vector_scans` is false, every call to them lies in
// a discarded `if constexpr` branch, and the plain code runs.
//
// The contracts below are what callers and tests rely on (tests/scan_contracts.h checks them); how
// a scan meets them (vector heads, rounds of four vectors, the chunk sizes) is tuning that may change.
// The sizes the contracts speak of are named here, and the tests take them from these names.
// Bounds: `end` is the pointer one past what a scan may write; `room` is a count of the units or
// bytes left before it. Units lie at
// even addresses, as every char16_t does; the scans of units read whole aligned vectors of them.
#ifndef ENVLIST_TEXT_SCAN_H
#define ENVLIST_TEXT_SCAN_H

#include "encode.h"

#ifndef ENVLIST_VECTORS
#error "ENVLIST_VECTORS must be defined (0 or 1) by the build"
#endif
#if ENVLIST_VECTORS && !defined(__x86_64__)
#error "the vector scans are written for x86-64 (SSE2)"
#endif
#if ENVLIST_VECTORS
// glibc's header is written for C: its two inline functions return _Bool, which g++ takes in a
// system header and clang++ does not.
#ifdef __clang__
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace text {

inline constexpr bool vector_scans = ENVLIST_VECTORS != 0;

// Over NUL-ended text the scans read whole aligned vectors of `scan_vector` bytes, which may hold
// bytes before the text's start and after its NUL; an aligned vector never crosses a page, so they
// cannot fault. They read nothing past the aligned round of `scan_round` bytes that holds the NUL:
// at most `scan_over_read` bytes past it. Blocks that carry that many readable bytes after their
// last NUL keep those reads inside their own allocation.
inline constexpr std::size_t scan_vector = 16;
inline constexpr std::size_t scan_round = 4 * scan_vector;
inline constexpr std::size_t scan_over_read = scan_round;

// The room (units or bytes) below which the ASCII scans may leave the rest of a run to their
// caller. (They write line feeds as they are and escape units as their bytes: only the Linux output
// form, which does the same, may use encode_ascii.)
inline constexpr std::size_t ascii_scan_room = scan_round;

// decode_ascii: decodes the bytes 1-127 from `p`, a unit each, and in passing each lone high byte
// (0x80-0xFF after a byte it took and before a byte below 0x80) as its escape U+DC00 + byte, and
// stops at the first other byte, or sooner only where less than ascii_scan_room units of room are
// left before `end`.
const char* decode_ascii(const char* p, Unit*& out, const Unit* end);

// The characters of a chunk, in decode_multibyte and encode_multibyte.
inline constexpr std::size_t multibyte_chunk = 8;

// decode_multibyte: decodes valid two- and three-byte characters from `p`, in chunks of one width
// (multibyte_chunk two-byte or multibyte_chunk three-byte characters), and stops at the first byte
// that begins no such character, after a chunk that was not full, where a chunk would read past the
// aligned vector that holds the NUL (a chunk reads the bytes of its characters from its first, and
// a chunk of three-byte ones one byte more: `two_byte_chunk_read` or `three_byte_chunk_read`), or
// where less than multibyte_chunk units of room are left before `end`.
inline constexpr std::size_t two_byte_chunk_read = 2 * multibyte_chunk;
inline constexpr std::size_t three_byte_chunk_read = 3 * multibyte_chunk + 1;
//
// Where the processor has SSSE3, decode_multibyte first takes valid characters of one, two and
// three bytes in any mix, ASCII too, an aligned vector of bytes at a time from the one that holds
// `p`: every character that ends in each, up to the first byte that begins no such character (a
// NUL, a four-byte character, a byte that is no UTF-8), while `scan_vector` units of room are left;
// then goes on as above. decode_multibyte_sse2 and decode_multibyte_ssse3 are the two ways, for
// the tests to run each.
const char* decode_multibyte_sse2(const char* p, Unit*& out, const Unit* end);
const char* decode_multibyte_ssse3(const char* p, Unit*& out, const Unit* end);
#if ENVLIST_VECTORS
// Whether the processor has SSSE3, as the C library found at start-up (asking the processor again
// would cost every run, under a virtual machine, tens of microseconds).
[[gnu::always_inline]] inline bool has_ssse3()
{
    return CPU_FEATURE_ACTIVE(SSSE3);
}

[[gnu::always_inline]] inline const char* decode_multibyte(const char* p, Unit*& out, const Unit* end)
{
    return has_ssse3() ? decode_multibyte_ssse3(p, out, end) : decode_multibyte_sse2(p, out, end);
}
#else
const char* decode_multibyte(const char* p, Unit*& out, const Unit* end);
#endif

// encode_ascii: encodes the units 1-127 from `p`, a byte each, and in passing each escape unit
// U+DC80-U+DCFF after a unit it took as the byte it escapes, and stops at the first other unit, or
// sooner only where less than ascii_scan_room bytes of room are left before `end`.
const Unit* encode_ascii(const Unit* p, char*& out, const char* end);

// encode_multibyte: encodes units 0x80-0xFFFF that are no surrogate from `p` as UTF-8, in chunks
// of multibyte_chunk units of one width (two bytes or three), and stops at the first other unit,
// after a chunk that was not full, where a chunk (which reads its units) would read past the
// aligned vector that holds the NUL, or where less than `multibyte_encode_room` bytes of room (what
// a chunk of three-byte characters may store) are left before `end`.
//
// Where the processor has SSSE3, encode_multibyte first takes units of the BMP in any mix of
// widths, ASCII too, a vector of units at a time, while the vector at hand holds nothing else (no
// NUL, no surrogate) and `shuffle_written` bytes of room are left; then goes on as above.
// encode_multibyte_sse2 and encode_multibyte_ssse3 are the two ways, for the tests to run each.
inline constexpr std::size_t multibyte_encode_room = 3 * multibyte_chunk + 1;
inline constexpr std::size_t shuffle_written = 2 * scan_vector;
const Unit* encode_multibyte_sse2(const Unit* p, char*& out, const char* end);
const Unit* encode_multibyte_ssse3(const Unit* p, char*& out, const char* end);
#if ENVLIST_VECTORS
[[gnu::always_inline]] inline const Unit* encode_multibyte(const Unit* p, char*& out, const char* end)
{
    return has_ssse3() ? encode_multibyte_ssse3(p, out, end) : encode_multibyte_sse2(p, out, end);
}
#else
const Unit* encode_multibyte(const Unit* p, char*& out, const char* end);
#endif

// wide_length: the number of units before the first NUL unit of `text`.
std::size_t wide_length(const Unit* text);

}  // namespace text

#endif
