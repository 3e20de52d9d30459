// Bytes to 16-bit text, losslessly (decode.cpp): the Linux layer's decoder of the environment's
// strings.
//
// Valid UTF-8 is decoded strictly (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF; four-byte forms become surrogate pairs). Every byte that is not part of a valid
// sequence becomes the lone surrogate U+DC00 + byte (escape_base), so no byte is lost.
#ifndef ENVLIST_TEXT_DECODE_H
#define ENVLIST_TEXT_DECODE_H

#include "encode.h"

#include <array>
#include <cstddef>
#include <cstdint>

// What valid UTF-8 is, defined once: for each byte that can begin a character, the length of its
// sequence and the range its second byte must lie in (after the tables of Go's unicode/utf8,
// `first` and `acceptRanges`). Every later byte of a sequence is a continuation byte, 10xxxxxx.
// The narrowed ranges rule out overlong forms (E0, F0), encoded surrogates (ED) and code points
// above U+10FFFF (F4); C0, C1 and F5..FF begin no sequence at all.
//
// The decoder's plain code (decode.cpp) and the cut of output at a file-size limit
// (linux/output_cut.h) read validity here; the vector scans' checks are tested against it.
namespace text::utf8 {

// A byte as the first byte of a character: `length` 2, 3 or 4 with the range [low, high] of the
// second byte where it leads a sequence; `length` 1 where it begins none (ASCII, a continuation
// byte, or a byte that is no UTF-8).
struct Lead {
    std::uint8_t length;
    std::uint8_t low;
    std::uint8_t high;
};

inline constexpr std::array<Lead, 256> leads = [] {
    std::array<Lead, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        Lead lead{1, 0, 0};
        if (b >= 0xC2 && b <= 0xDF) {
            lead = {2, 0x80, 0xBF};
        } else if (b >= 0xE0 && b <= 0xEF) {
            lead = {3, b == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80}, b == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
        } else if (b >= 0xF0 && b <= 0xF4) {
            lead = {4, b == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80}, b == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
        }
        table[b] = lead;
    }
    return table;
}();

inline bool is_continuation(unsigned byte)
{
    return (byte & 0xC0) == 0x80;
}

// The bytes of the character at `p`, of which `available` (at least one) can be read: the length
// of the valid sequence there, or else 1 (the byte alone). A sequence that would need bytes past
// `available` is none. Reads no byte past the first one that ends the sequence.
inline std::size_t character_length(const unsigned char* p, std::size_t available)
{
    const Lead& lead = leads[p[0]];
    if (lead.length == 1 || lead.length > available || p[1] < lead.low || p[1] > lead.high) {
        return 1;
    }
    for (std::size_t k = 2; k < lead.length; ++k) {
        if (!is_continuation(p[k])) {
            return 1;
        }
    }
    return lead.length;
}

}  // namespace text::utf8

namespace text {

// Decodes the NUL-ended string `s` into `out`, NUL included, without measuring it first, and
// returns the place just past the NUL it wrote; null when the units would pass `end`. (One unit a byte is always enough.)
// Reads no byte past the NUL but what the vector scans may read (scan.h).
Unit* decode_string(const char* s, Unit* out, const Unit* end);

}  // namespace text

#endif
