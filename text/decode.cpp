// Bytes to 16-bit text: the decoder (decode.h), a character at a time. Where the vector scans are
// built (scan.h), the decoder hands a run of ASCII to decode_ascii, and where that stops at a two-
// or three-byte character, to decode_multibyte (with SSSE3, text of every width below four bytes,
// ASCII among it); each takes many characters at a time and stops where its kind of text ends,
// and the decoder goes on from there.
#include "decode.h"

#include "scan.h"

namespace text {
namespace {

// The decoder reads the text as bytes, unsigned: `Bytes` is where it stands.
using Bytes = const unsigned char*;

// Decodes the character at `p`, whose first byte is 0x80 or above, into `out` and returns where
// the next one begins: a valid sequence (decode.h) as its code point (a pair beyond U+FFFF),
// anything else as the escape of its first byte. A byte is read only after continuation bytes, so
// the NUL ends the read. Each byte gives the code point six bits, the lead byte what its marker
// bits leave.
inline Bytes decode_character(Bytes p, Unit*& out)
{
    const unsigned lead = p[0];
    const utf8::Lead& sequence = utf8::leads[lead];
    if (const unsigned b1 = p[1]; sequence.length > 1 && b1 >= sequence.low && b1 <= sequence.high) {
        if (sequence.length == 2) {
            *out++ = static_cast<Unit>((lead & 0x1F) << 6 | (b1 & 0x3F));
            return p + 2;
        }
        if (const unsigned b2 = p[2]; utf8::is_continuation(b2)) {
            if (sequence.length == 3) {
                *out++ = static_cast<Unit>((lead & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
                return p + 3;
            }
            if (const unsigned b3 = p[3]; utf8::is_continuation(b3)) {
                const unsigned beyond =
                    ((lead & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F)) - 0x10000;
                out[0] = static_cast<Unit>(0xD800 + (beyond >> 10));
                out[1] = static_cast<Unit>(0xDC00 + (beyond & 0x3FF));
                out += 2;
                return p + 4;
            }
        }
    }
    *out++ = static_cast<Unit>(escape_base + lead);
    return p + 1;
}

// Whether the byte at `p` is C2..EF: the lead of a two- or three-byte character, where the
// decoder hands text to decode_multibyte.
[[gnu::always_inline]] inline bool begins_multibyte(Bytes p)
{
    return *p - 0xC2u < 0x2Eu;
}

// The vector scans' part of decoding, where they are built (scan.h): from a byte of ASCII (with
// ascii_scan_room of room), its run, one byte at least;
// then, where a two- or three-byte character follows, decode_multibyte. The decoder asks for it
// only where the text begins and where a run of ASCII ends (as where a value begins after
// `NAME=`): entered at every word of text that changes width, the SSE2 chunks of one width would
// cost more than they save (the SSSE3 way goes on through such text by itself).
[[gnu::always_inline]] inline Bytes decode_by_vectors(Bytes p, Unit*& out, const Unit* end)
{
    if constexpr (vector_scans) {
        if (*p < 0x80) {
            const Bytes from = p;
            p = reinterpret_cast<Bytes>(decode_ascii(reinterpret_cast<const char*>(p), out, end));
            if (p == from) {  // it took nothing after all: the byte goes on its own, so the decoder moves on
                *out++ = static_cast<Unit>(*p++);
            }
        }
        if (begins_multibyte(p)) {
            p = reinterpret_cast<Bytes>(decode_multibyte(reinterpret_cast<const char*>(p), out, end));
        }
    }
    return p;
}

}  // namespace

Unit* decode_string(const char* s, Unit* out, const Unit* end)
{
    auto p = reinterpret_cast<Bytes>(s);
    if (vector_scans && begins_multibyte(p)) {  // text beyond ASCII from the start: chunks at once
        Unit* decoded = out;  // (a copy, so that `out` itself can stay in a register)
        p = decode_by_vectors(p, decoded, end);
        out = decoded;
    }
    for (;;) {
        // While out is before `safe_end`, two units of room are left: any character fits.
        if (end - out >= 2) {
            const Unit* const safe_end = end - 1;
            while (out < safe_end) {
                const unsigned b = *p;
                if (b >= 0x80) {
                    p = decode_character(p, out);
                } else if (b == 0) {
                    *out++ = 0;
                    return out;
                } else if (vector_scans && p[1] != 0 && p[2] - 1u < 0x7Fu &&
                           static_cast<std::size_t>(end - out) >= ascii_scan_room) {
                    // A run of three bytes at least that the ASCII scan takes (the second may be
                    // a lone high byte), with the room the scan needs to take it.
                    Unit* decoded = out;
                    p = decode_by_vectors(p, decoded, end);
                    out = decoded;
                } else {
                    *out++ = static_cast<Unit>(b);
                    ++p;
                }
            }
            continue;
        }
        // Near the end: room for the NUL, or for one more unit of ASCII. (One unit a byte always
        // leaves room for the NUL: a string without it has grown since it was measured.)
        if (out != end && *p == 0) {
            *out++ = 0;
            return out;
        }
        if (out == end || *p >= 0x80) {
            return nullptr;
        }
        *out++ = static_cast<Unit>(*p++);
    }
}

}  // namespace text
