// 16-bit text to UTF-8 (encode.h): the encoder, a character at a time, and the buffer that gathers
// what wprintf writes. Where the vector scans are built (scan.h), the encoder of the Linux form
// hands a run of ASCII to encode_ascii, and where that stops at a unit of the BMP beyond ASCII, to
// encode_multibyte (with SSSE3, units of every width of the BMP, ASCII among them); each takes
// many units at a time and stops where its kind of text ends, and the encoder goes on from there.
#include "scan.h"
#include "encode.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace text {
namespace {

constexpr std::uint32_t replacement = 0xFFFD;  // a lone surrogate that is no escaped byte

// The UTF-8 of `code`, 0x80 or above, at `out`, which has room for four bytes (a shorter form is
// stored with what follows it, which the next character overwrites), in one store of four bytes,
// lowest first; returns its end. Each byte takes six bits of the code, the lead byte the highest,
// under the marker bits of its place.
inline char* put_utf8(std::uint32_t code, char* out)
{
    std::uint32_t bytes = 0;
    char* end = out + 4;
    if (code < 0x800) {
        bytes = 0x80C0 | code >> 6 | (code & 0x3F) << 8;
        end = out + 2;
    } else if (code < 0x10000) {
        bytes = 0x8080E0 | code >> 12 | (code << 2 & 0x3F00) | (code & 0x3F) << 16;
        end = out + 3;
    } else {
        bytes = 0x808080F0 | code >> 18 | (code >> 4 & 0x3F00) | (code << 10 & 0x3F0000) | (code & 0x3F) << 24;
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &bytes, sizeof bytes);
    } else {
        for (int k = 0; k < 4; ++k) {
            out[k] = static_cast<char>(bytes >> 8 * k);
        }
    }
    return end;
}

// Whether `unit` is of the BMP beyond ASCII and no surrogate: where the encoder hands text to
// encode_multibyte.
inline bool begins_multibyte(Unit unit)
{
    return unit >= 0x80 && (unit & 0xF800) != 0xD800;
}

// The vector scans' part of encoding, where the form may use them: from a unit of ASCII (with
// ascii_scan_room of room), its run, one unit at least;
// then, where a unit of the BMP beyond ASCII follows, encode_multibyte. The encoder asks for it
// only where the text begins and where a run of ASCII ends (as where a value begins after
// `NAME=`): entered at every word of text that changes width, the SSE2 chunks of one width would
// cost more than they save (the SSSE3 way goes on through such text by itself).
template <bool scans>
[[gnu::always_inline]] inline const Unit* encode_by_vectors(const Unit* p, char*& out, const char* end)
{
    if constexpr (scans) {
        if (*p < 0x80) {
            const Unit* const from = p;
            p = encode_ascii(p, out, end);
            if (p == from) {  // it took nothing after all: the unit goes on its own, so the encoder moves on
                *out++ = static_cast<char>(*p++);
            }
        }
        if (begins_multibyte(*p)) {
            p = encode_multibyte(p, out, end);
        }
    }
    return p;
}

// Stops the program at a broken room contract: past that point memory is already overwritten.
inline void ensure(bool holds)
{
    if (!holds) {
        __builtin_trap();
    }
}

}  // namespace

template <Form form>
std::size_t encode_character(const Unit*& text, char* out)
{
    const Unit* p = text;
    const auto unit = static_cast<std::uint32_t>(*p);
    char* o = out;
    if (unit < 0x80) {
        if (form.crlf && unit == u'\n') {
            *o++ = '\r';
        }
        *o++ = static_cast<char>(unit);
        ++p;
    } else if (unit < 0xD800 || unit > 0xDFFF) {
        o = put_utf8(unit, o);
        ++p;
    } else if (unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        o = put_utf8(0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00), o);
        p += 2;
    } else if (form.escaped_bytes && unit >= 0xDC80 && unit <= 0xDCFF) {
        *o++ = static_cast<char>(unit - escape_base);
        ++p;
    } else {
        o = put_utf8(replacement, o);
        ++p;
    }
    text = p;
    return static_cast<std::size_t>(o - out);
}

template <Form form>
std::size_t encode_string(const Unit*& text, char* out, const char* end)
{
    // The vector scans write each line feed as it is and each escape unit as its byte, so only a
    // form that does the same may use them (the Linux form, and only where they are built).
    constexpr bool scans = vector_scans && form.escaped_bytes && !form.crlf;
    const Unit* p = text;
    char* o = out;
    if (end - out < static_cast<std::ptrdiff_t>(character_room)) {
        return 0;
    }
    if (scans && begins_multibyte(*p)) {  // text beyond ASCII from the start: chunks at once
        char* encoded = o;  // (a copy, so that `o` itself can stay in a register)
        p = encode_by_vectors<scans>(p, encoded, end);
        o = encoded;
    }
    // While o is before `safe_end`, the room holds any character (character_room bytes).
    const char* const safe_end = end - (character_room - 1);
    while (o < safe_end) {
        const auto unit = static_cast<std::uint32_t>(*p);
        if (unit < 0x80) {
            if (unit == 0) {
                break;
            }
            if (scans && (p[1] - 1u < 0x7Fu || p[1] - 0xDC80u < 0x80u) && p[2] - 1u < 0x7Fu &&
                static_cast<std::size_t>(end - o) >= ascii_scan_room) {
                // A run of three units at least that the ASCII scan takes (the second may be an
                // escape unit), with the room the scan needs to take it.
                char* encoded = o;
                p = encode_by_vectors<scans>(p, encoded, end);
                o = encoded;
                continue;
            }
            if (form.crlf && unit == u'\n') {
                *o++ = '\r';
            }
            *o++ = static_cast<char>(unit);
            ++p;
        } else if (unit < 0x800 || (unit & 0xF800) != 0xD800) {  // no surrogate
            o = put_utf8(unit, o);
            ++p;
        } else {
            const Unit* q = p;  // (a copy, so that `p` itself can stay in a register)
            o += encode_character<form>(q, o);  // surrogates, paired or lone
            p = q;
        }
    }
    text = p;
    return static_cast<std::size_t>(o - out);
}

template <Form form>
char* Utf8Output<form>::reserve(std::size_t size)
{
    if (buffer_size - used_ < size) {
        flush();
    }
    return buffer_ + used_;
}

template <Form form>
std::size_t Utf8Output<form>::string(const Unit* text)
{
    const Unit* const start = text;
    while (*text != 0) {
        char* const at = reserve(character_room);
        const char* const end = buffer_ + buffer_size;
        const Unit* const before = text;
        const std::size_t written = encode_string<form>(text, at, end);
        ensure(at + written <= end && text != before);
        used_ += written;
    }
    return static_cast<std::size_t>(text - start);
}

template <Form form>
void Utf8Output<form>::units(const Unit* begin, const Unit* end)
{
    // A pair is read as one character only where both its units lie in [begin, end).
    while (begin != end) {
        char* const at = reserve(character_room);
        if (end - begin == 1 && *begin >= 0xD800 && *begin <= 0xDBFF) {
            const Unit lone[] = {*begin, 0};
            const Unit* p = lone;
            used_ += encode_character<form>(p, at);
            return;
        }
        used_ += encode_character<form>(begin, at);
    }
}

template <Form form>
void Utf8Output<form>::ascii(const char* bytes, std::size_t size)
{
    while (size > 0) {
        reserve(1);
        std::size_t take = buffer_size - used_;
        take = take < size ? take : size;
        for (std::size_t i = 0; i < take; ++i) {
            buffer_[used_ + i] = bytes[i];
        }
        used_ += take;
        bytes += take;
        size -= take;
    }
}

template <Form form>
void Utf8Output<form>::flush()
{
    if (used_ != 0) {
        write_(buffer_, used_);
    }
    used_ = 0;
}

// The Windows form in every build (the Linux layer's tests check it too); the Linux form only where
// it runs, so that envlist.exe carries none of it.
template std::size_t encode_character<windows_form>(const Unit*&, char*);
template std::size_t encode_string<windows_form>(const Unit*&, char*, const char*);
template class Utf8Output<windows_form>;
#ifndef _WIN32
template std::size_t encode_character<linux_form>(const Unit*&, char*);
template std::size_t encode_string<linux_form>(const Unit*&, char*, const char*);
template class Utf8Output<linux_form>;
#endif

}  // namespace text
