// Bytes to 16-bit text: the decoder (decode.h), and the rules of its fast paths, whose vector
// forms are decode_vectors.h. The decoder takes a character at a time; where a run of ASCII or of
// characters beyond it begins, it hands the run to a scan, which takes many at a time and stops
// where its case ends, and goes on from there.
#include "decode.h"

#include "scan.h"

namespace text {
namespace {

unsigned char byte_at(const char* p)
{
    return static_cast<unsigned char>(*p);
}

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes one valid multi-byte sequence at `p` (first byte >= 0x80) of at most `left` bytes into
// `code`; returns its length, or 0 when the bytes there are no valid UTF-8.
std::size_t decode_sequence(const char* p, std::size_t left, char32_t& code)
{
    const unsigned char b0 = byte_at(p);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !is_continuation(byte_at(p + 1))) {
            return 0;
        }
        code = (char32_t{b0} & 0x1F) << 6 | (char32_t{byte_at(p + 1)} & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) {
            return 0;
        }
        const unsigned char b1 = byte_at(p + 1);
        // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
        const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < low || b1 > high || !is_continuation(byte_at(p + 2))) {
            return 0;
        }
        code = (char32_t{b0} & 0x0F) << 12 | (char32_t{b1} & 0x3F) << 6 |
               (char32_t{byte_at(p + 2)} & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) {
            return 0;
        }
        const unsigned char b1 = byte_at(p + 1);
        // F0 needs 90..BF (no overlong form), F4 needs 80..8F (nothing above U+10FFFF).
        const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
        if (b1 < low || b1 > high || !is_continuation(byte_at(p + 2)) ||
            !is_continuation(byte_at(p + 3))) {
            return 0;
        }
        code = (char32_t{b0} & 0x07) << 18 | (char32_t{b1} & 0x3F) << 12 |
               (char32_t{byte_at(p + 2)} & 0x3F) << 6 | (char32_t{byte_at(p + 3)} & 0x3F);
        return 4;
    }
    return 0;
}

// Decodes the character at `p`, whose first byte is 0x80 or above, looking at no more than `left`
// bytes; returns how many bytes it took. The two- and three-byte forms, by far the most common,
// are decoded here directly; the rest, and every byte that is no valid UTF-8, by decode_sequence.
inline std::size_t decode_other(const char* p, std::size_t left, Unit*& out)
{
    const unsigned char b0 = byte_at(p);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left >= 2 && is_continuation(byte_at(p + 1))) {
            *out++ = static_cast<Unit>((b0 & 0x1Fu) << 6 | (byte_at(p + 1) & 0x3Fu));
            return 2;
        }
    } else if ((b0 & 0xF0) == 0xE0 && left >= 3 && is_continuation(byte_at(p + 1)) &&
               is_continuation(byte_at(p + 2))) {
        const unsigned code = (b0 & 0x0Fu) << 12 | (byte_at(p + 1) & 0x3Fu) << 6 | (byte_at(p + 2) & 0x3Fu);
        if (code >= 0x800 && (code & 0xF800) != 0xD800) {  // no overlong form, no surrogate
            *out++ = static_cast<Unit>(code);
            return 3;
        }
    }
    char32_t code = 0;
    const std::size_t length = decode_sequence(p, left, code);
    if (length == 0) {
        *out++ = static_cast<Unit>(escape_base + b0);
        return 1;
    }
    if (code < 0x10000) {
        *out++ = static_cast<Unit>(code);
    } else {
        code -= 0x10000;
        *out++ = static_cast<Unit>(0xD800 + (code >> 10));
        *out++ = static_cast<Unit>(0xDC00 + (code & 0x3FF));
    }
    return length;
}

// Whether the character at `p` (first byte 0x80 or above, `left` bytes to look at, at least 4 or
// up to a NUL) is a two- or three-byte character followed by the lead byte of another of its
// width: where the vector scans are worth a try. Reads no byte past a NUL.
inline bool starts_a_run(const char* p, std::size_t left)
{
    const unsigned char b0 = byte_at(p);
    if (left < 4 || !is_continuation(byte_at(p + 1))) {
        return false;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return byte_at(p + 2) >= 0xC2 && byte_at(p + 2) <= 0xDF;
    }
    return (b0 & 0xF0) == 0xE0 && is_continuation(byte_at(p + 2)) && (byte_at(p + 3) & 0xF0) == 0xE0;
}

}  // namespace

Unit* decode_utf8(const char* bytes, std::size_t size, Unit* out)
{
    const char* p = bytes;
    const char* const end = bytes + size;
    while (p != end) {
        const unsigned char b = byte_at(p);
        if (b >= 0x80) {
            if (starts_a_run(p, static_cast<std::size_t>(end - p))) {
                // Characters beyond ASCII, many at a time where they have one width.
                Unit* widened = out;
                const char* const next = widen_multibyte(p, end, widened);
                out = widened;
                if (next != p) {
                    p = next;
                    continue;
                }
            }
            p += decode_other(p, static_cast<std::size_t>(end - p), out);
        } else if (end - p >= 16 && byte_at(p + 2) < 0x80) {
            // A run of ASCII, many bytes at a time, lone high bytes in it taken in passing: the
            // scan takes three bytes at least, the one after this a lone high byte if no ASCII.
            // (Through a copy of `out`, so that `out` itself can stay in a register.)
            Unit* widened = out;
            p = widen_ascii(p, end, widened);
            out = widened;
        } else {
            *out++ = b;
            ++p;
        }
    }
    return out;
}

Unit* decode_string(const char* s, Unit* out, const Unit* limit)
{
    const char* p = s;
    for (;;) {
        // No character takes more than two units, so while room is ample, characters are decoded
        // without a check of the room each; near the limit, one at a time.
        const int batch = limit - out >= 2 * 32 ? 32 : 1;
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
            const unsigned char b = byte_at(p);
            if (b < 0x80) {
                if (b == 0) {
                    *out++ = 0;
                    return out;
                }
                if (byte_at(p + 1) != 0 && byte_at(p + 2) - 1u < 0x7Fu) {
                    // A run of ASCII, lone high bytes in it taken in passing: the scan takes three
                    // bytes at least, the one after this a lone high byte if no ASCII. (Through a
                    // copy of `out`, so that `out` itself stays in a register.)
                    Unit* widened = out;
                    p = widen_to_nul(p, widened, limit);
                    out = widened;
                    break;
                }
                *out++ = b;
                ++p;
            } else {
                if (starts_a_run(p, 4)) {
                    Unit* widened = out;  // characters beyond ASCII, many at a time
                    const char* const next = widen_multibyte_to_nul(p, widened, limit);
                    out = widened;
                    if (next != p) {
                        p = next;
                        break;
                    }
                }
                // A sequence is read no further than its first byte that is no continuation byte,
                // so the NUL stops it: no byte past the NUL is read. Four bytes are enough to see.
                p += decode_other(p, 4, out);
            }
        }
    }
}

namespace scalar {

// The rules of the decoder's ASCII scans. They go on from `p` in a run that the scan began at
// `start`, so that a vector form can hand them the rest of its run.

const char* widen_ascii_on(const char* start, const char* p, const char* end, Unit*& out)
{
    Unit* o = out;
    for (; p != end; ++p) {
        const unsigned b = byte_at(p);
        if (b < 0x80) {
            *o++ = static_cast<Unit>(b);
        } else if (p != start && byte_at(p - 1) < 0x80 && (p + 1 == end || byte_at(p + 1) < 0x80)) {
            *o++ = static_cast<Unit>(escape_base + b);  // a lone high byte
        } else {
            break;
        }
    }
    out = o;
    return p;
}

const char* widen_to_nul_on(const char* start, const char* p, Unit*& out, const Unit* limit)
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

const char* widen_ascii(const char* p, const char* end, Unit*& out)
{
    return widen_ascii_on(p, p, end, out);
}

const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    return widen_to_nul_on(p, p, out, limit);
}

// The rule of the multibyte scans is to take nothing: the decoder above is their rule.

const char* widen_multibyte(const char* p, const char*, Unit*&)
{
    return p;
}

const char* widen_multibyte_to_nul(const char* p, Unit*&, const Unit*)
{
    return p;
}

}  // namespace scalar
}  // namespace text
