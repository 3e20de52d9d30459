// Bytes to 16-bit text: the decoder (decode.h), a character at a time, and the rule of its ASCII
// scan. Where a run of ASCII or of two- or three-byte characters begins, the decoder hands it to
// a vector scan (scan.h), which takes many characters at a time and stops where its case ends.
#include "decode.h"

#include "scan.h"

namespace text {
namespace {

unsigned byte_at(const char* p)
{
    return static_cast<unsigned char>(*p);
}

// The low six bits of a continuation byte 0x80..0xBF, and 0x40 or more for any other byte.
unsigned continuation_bits(const char* p)
{
    return byte_at(p) ^ 0x80u;
}

// Decodes the character at `p`, whose first byte is 0x80 or above, into `out` and returns where
// the next one begins: a valid sequence as its code point (a pair beyond U+FFFF), anything else
// as the escape of its first byte. A byte is read only after continuation bytes, so the NUL ends
// the read.
const char* decode_character(const char* p, Unit*& out)
{
    const unsigned lead = byte_at(p);
    const unsigned b1 = continuation_bits(p + 1);
    if (b1 < 0x40) {
        if (lead < 0xE0) {
            if (lead >= 0xC2) {  // C0 and C1 start only overlong forms
                *out++ = static_cast<Unit>((lead & 0x1F) << 6 | b1);
                return p + 2;
            }
        } else if (const unsigned b2 = continuation_bits(p + 2); b2 < 0x40) {
            if (lead < 0xF0) {
                const unsigned code = (lead & 0x0F) << 12 | b1 << 6 | b2;
                if (code >= 0x800 && (code & 0xF800) != 0xD800) {  // no overlong form, no surrogate
                    *out++ = static_cast<Unit>(code);
                    return p + 3;
                }
            } else if (const unsigned b3 = continuation_bits(p + 3); b3 < 0x40 && lead <= 0xF4) {
                const unsigned code = (lead & 0x07) << 18 | b1 << 12 | b2 << 6 | b3;
                if (code >= 0x10000 && code <= 0x10FFFF) {
                    out[0] = static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10));
                    out[1] = static_cast<Unit>(0xDC00 + (code & 0x3FF));
                    out += 2;
                    return p + 4;
                }
            }
        }
    }
    *out++ = static_cast<Unit>(escape_base + lead);
    return p + 1;
}

// Whether the character at `p` (first byte 0x80 or above) looks like a two- or three-byte
// character followed by the lead byte of another of its width: where the vector scan beyond ASCII
// is worth a try. Reads no byte past the NUL.
bool starts_a_run(const char* p)
{
    const unsigned lead = byte_at(p);
    if (continuation_bits(p + 1) >= 0x40) {
        return false;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return byte_at(p + 2) >= 0xC2 && byte_at(p + 2) <= 0xDF;
    }
    return (lead & 0xF0) == 0xE0 && continuation_bits(p + 2) < 0x40 && (byte_at(p + 3) & 0xF0) == 0xE0;
}

}  // namespace

Unit* decode_string(const char* s, Unit* out, const Unit* limit)
{
    const char* p = s;
    for (;;) {
        // No character takes more than two units, so while the room is ample, characters are
        // decoded in batches without a check of the room each; near the limit, one at a time.
        constexpr int batch_characters = 32;
        const int batch = limit - out >= 2 * batch_characters ? batch_characters : 1;
        if (limit - out < 2) {
            if (out != limit && *p == 0) {
                *out++ = 0;
                return out;
            }
            if (out == limit || byte_at(p) >= 0x80) {
                return nullptr;
            }
        }
        for (int k = 0; k < batch; ++k) {
            const unsigned b = byte_at(p);
            if (b >= 0x80) {
                if (starts_a_run(p)) {
                    Unit* widened = out;  // (a copy, so that `out` itself can stay in a register)
                    const char* const next = widen_multibyte_to_nul(p, widened, limit);
                    out = widened;
                    if (next != p) {
                        p = next;
                        break;
                    }
                }
                p = decode_character(p, out);
            } else if (b == 0) {
                *out++ = 0;
                return out;
            } else if (byte_at(p + 1) != 0 && byte_at(p + 2) - 1u < 0x7Fu) {
                // A run of ASCII, lone high bytes in it taken in passing: the scan takes three
                // bytes at least (the second a lone high byte where it is no ASCII).
                Unit* widened = out;
                p = widen_to_nul(p, widened, limit);
                out = widened;
                break;
            } else {
                *out++ = static_cast<Unit>(b);
                ++p;
            }
        }
    }
}

const char* widen_ascii_rest(const char* start, const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    for (; o != limit; ++p) {
        const unsigned b = byte_at(p);
        if (b - 1 < 0x7F) {
            *o++ = static_cast<Unit>(b);
        } else if (b >= 0x80 && p != start && byte_at(p - 1) < 0x80 && byte_at(p + 1) < 0x80) {
            *o++ = static_cast<Unit>(escape_base + b);  // a lone high byte (the one after may be the NUL)
        } else {
            break;
        }
    }
    out = o;
    return p;
}

}  // namespace text
