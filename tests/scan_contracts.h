// The vector scans' contracts (text/scan.h), checked against the tests' reference codec: each
// check runs one scan on text where the caller placed it, with the room given, into a buffer of
// exactly that room followed by a canary, and says what broke (empty when the contract held):
//  - what the scan wrote is what the reference makes of what it took;
//  - it took no more than its kind of text, and at least the progress its contract promises;
//  - it wrote nothing past its room.
// Shared by the layer's tests and the conversion fuzz target. Whether a scan reads past the page
// that holds the text's end is for the caller to show, by placing the text before a guard page.
#ifndef ENVLIST_TESTS_SCAN_CONTRACTS_H
#define ENVLIST_TESTS_SCAN_CONTRACTS_H

#include "reference.h"
#include "scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if ENVLIST_VECTORS
namespace contracts {

using Units = std::u16string;

// Past the room: a round's worth of units or bytes, which must stay as they were.
constexpr std::size_t canary = text::scan_round;
constexpr std::uint16_t canary_unit = 0x5555;

// The end of the aligned vector (text::scan_vector bytes) that holds the NUL of the text at `p`
// (bytes or units): what a chunk may read up to.
template <class Char>
const char* nul_vector_end(const Char* p)
{
    const Char* nul = p;
    while (*nul != 0) {
        ++nul;
    }
    const auto end = reinterpret_cast<std::uintptr_t>(nul) + sizeof(Char);
    return reinterpret_cast<const char*>((end + text::scan_vector - 1) / text::scan_vector * text::scan_vector);
}

inline std::string where(const void* p, std::size_t room)
{
    return " (text at " + std::to_string(reinterpret_cast<std::uintptr_t>(p) % 4096) + " of its page, room " +
           std::to_string(room) + ")";
}

// decode_ascii: the bytes 1-127 from p, and each lone high byte after a byte it took (0x80-0xFF
// before a byte below 0x80); it stops at the first other byte, or with less than ascii_scan_room
// units of room left.
inline std::string decode_ascii(const char* p, std::size_t room)
{
    const auto at = [p](std::size_t k) -> unsigned { return static_cast<unsigned char>(p[k]); };
    std::size_t run = 0;
    while (at(run) - 1u < 0x7Fu || (run > 0 && at(run) >= 0x80 && at(run - 1) < 0x80 && at(run + 1) < 0x80)) {
        ++run;
    }
    static std::vector<char16_t> out;
    out.assign(room + canary, canary_unit);
    char16_t* o = out.data();
    const char* const stop = text::decode_ascii(p, o, out.data() + room);
    const auto taken = static_cast<std::size_t>(stop - p);
    if (stop < p || taken > run) {
        return "decode_ascii took more than its run" + where(p, room);
    }
    if (taken < run && room - taken >= text::ascii_scan_room) {
        return "decode_ascii stopped inside the run with room left" + where(p, room);
    }
    if (Units(out.data(), o) != reference::decode(std::string_view(p, taken))) {
        return "decode_ascii wrote other units than the reference" + where(p, room);
    }
    if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](char16_t u) { return u == canary_unit; })) {
        return "decode_ascii wrote past its room" + where(p, room);
    }
    return {};
}

// encode_ascii: the units 1-127 from p, and each escape unit U+DC80-U+DCFF after a unit it took;
// it stops at the first other unit, or with less than ascii_scan_room bytes of room left.
inline std::string encode_ascii(const char16_t* p, std::size_t room)
{
    std::size_t run = 0;
    while (p[run] - 1u < 0x7Fu || (run > 0 && p[run] - 0xDC80u < 0x80u)) {
        ++run;
    }
    static std::vector<char> out;
    out.assign(room + canary, '\x55');
    char* o = out.data();
    const char16_t* const stop = text::encode_ascii(p, o, out.data() + room);
    const auto taken = static_cast<std::size_t>(stop - p);
    if (stop < p || taken > run) {
        return "encode_ascii took more than its run" + where(p, room);
    }
    if (taken < run && room - taken >= text::ascii_scan_room) {
        return "encode_ascii stopped inside the run with room left" + where(p, room);
    }
    if (std::string(out.data(), o) != reference::encode(Units(p, taken))) {
        return "encode_ascii wrote other bytes than the reference" + where(p, room);
    }
    if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](char c) { return c == '\x55'; })) {
        return "encode_ascii wrote past its room" + where(p, room);
    }
    return {};
}

// The width of a valid two- or three-byte character at `p`, else 0.
inline std::size_t multibyte_width(const char* p)
{
    const auto at = [p](std::size_t k) -> std::uint32_t { return static_cast<unsigned char>(p[k]); };
    const auto continues = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (at(0) >= 0xC2 && at(0) <= 0xDF && continues(1)) {
        return 2;
    }
    if (at(0) >= 0xE0 && at(0) <= 0xEF && continues(1) && continues(2)) {
        const std::uint32_t code = (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
        return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
    }
    return 0;
}

// decode_multibyte, in each of its ways: valid two- and three-byte characters from p (with
// SSSE3, ASCII between them too), whole, as the reference decodes them. decode_multibyte_sse2:
// where p begins a full chunk of one width (multibyte_chunk two-byte or three-byte characters)
// that it may read before the NUL's vector ends, with multibyte_chunk units of room, it takes that
// chunk at least. decode_multibyte_ssse3 (only where the processor has SSSE3): it takes every
// character that ends in each aligned vector from the one that holds p, while a vector's units of
// room are left, up to the first byte that begins no character it takes.
using DecodeMultibyte = const char* (*)(const char*, char16_t*&, const char16_t*);

inline std::string decode_multibyte_way(DecodeMultibyte decode, const char* name, bool ascii, const char* p,
                                        std::size_t room)
{
    const auto width = [ascii](const char* q) -> std::size_t {
        return ascii && static_cast<unsigned char>(*q) - 1u < 0x7Fu ? 1 : multibyte_width(q);
    };
    std::size_t valid = 0;
    while (width(p + valid) != 0) {
        valid += width(p + valid);
    }
    static std::vector<char16_t> out;
    out.assign(room + canary, canary_unit);
    char16_t* o = out.data();
    const char* const stop = decode(p, o, out.data() + room);
    const auto taken = static_cast<std::size_t>(stop - p);
    const std::string way = std::string(name) + " ";
    if (stop < p || taken > valid) {
        return way + "took more than the valid characters of its kinds" + where(p, room);
    }
    if (Units(out.data(), o) != reference::decode(std::string_view(p, taken)) ||
        reference::encode(Units(out.data(), o)) != std::string(p, taken)) {
        return way + "wrote other units than the reference, or took part of a character" + where(p, room);
    }
    const std::size_t first = multibyte_width(p);
    const std::size_t chunk = first * text::multibyte_chunk;  // bytes
    const std::size_t read = first == 2 ? text::two_byte_chunk_read : text::three_byte_chunk_read;
    bool full = first != 0;
    for (std::size_t k = 0; full && k < chunk; k += first) {
        full = multibyte_width(p + k) == first;
    }
    if (!ascii && full && room >= text::multibyte_chunk && p + read <= nul_vector_end(p) && taken < chunk) {
        return way + "did not take a full chunk" + where(p, room);
    }
    if (ascii) {
        std::size_t least = 0;  // the bytes of the characters it must take
        std::size_t left = room;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        // The aligned vectors from the one that holds p: where each ends, counted from p.
        for (std::size_t ends_at = text::scan_vector - start % text::scan_vector; left >= text::scan_vector;
             ends_at += text::scan_vector) {
            while (least < valid && least + width(p + least) <= ends_at) {
                least += width(p + least);
                --left;
            }
            if (valid < ends_at) {
                break;
            }
        }
        if (taken < least) {
            return way + "did not take the characters of the vectors it can read" + where(p, room);
        }
    }
    if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](char16_t u) { return u == canary_unit; })) {
        return way + "wrote past its room" + where(p, room);
    }
    return {};
}

inline std::string decode_multibyte(const char* p, std::size_t room)
{
    std::string broken = decode_multibyte_way(text::decode_multibyte_sse2, "decode_multibyte_sse2", false, p, room);
    if (broken.empty() && text::has_ssse3()) {
        broken = decode_multibyte_way(text::decode_multibyte_ssse3, "decode_multibyte_ssse3", true, p, room);
    }
    return broken;
}

// The width in UTF-8 of a unit 0x80-0xFFFF that is no surrogate, else 0.
inline std::size_t multibyte_width(char16_t unit)
{
    return unit < 0x80 ? 0 : unit < 0x800 ? 2 : unit < 0xD800 || unit > 0xDFFF ? 3 : 0;
}

// encode_multibyte, in each of its ways: units 0x80-0xFFFF that are no surrogate from p (with
// SSSE3, ASCII between them too), as the reference encodes them; where p begins multibyte_chunk
// units of one width that it may read before the NUL's vector ends, with multibyte_encode_room
// bytes of room, it takes them at least. encode_multibyte_ssse3 (only where the processor has
// SSSE3): where the vector of units at p holds only such units and ASCII, may be read and has
// shuffle_written bytes of room, it takes that vector at least.
using EncodeMultibyte = const char16_t* (*)(const char16_t*, char*&, const char*);

inline std::string encode_multibyte_way(EncodeMultibyte encode, const char* name, bool ascii, const char16_t* p,
                                        std::size_t room)
{
    const auto takes = [ascii](char16_t unit) { return multibyte_width(unit) != 0 || (ascii && unit - 1u < 0x7Fu); };
    std::size_t valid = 0;
    while (takes(p[valid])) {
        ++valid;
    }
    static std::vector<char> out;
    out.assign(room + canary, '\x55');
    char* o = out.data();
    const char16_t* const stop = encode(p, o, out.data() + room);
    const auto taken = static_cast<std::size_t>(stop - p);
    const std::string way = std::string(name) + " ";
    if (stop < p || taken > valid) {
        return way + "took more than the units of its kinds" + where(p, room);
    }
    if (std::string(out.data(), o) != reference::encode(Units(p, taken))) {
        return way + "wrote other bytes than the reference" + where(p, room);
    }
    bool full = multibyte_width(p[0]) != 0;
    for (std::size_t k = 0; full && k < text::multibyte_chunk; ++k) {
        full = multibyte_width(p[k]) == multibyte_width(p[0]);
    }
    const bool readable = reinterpret_cast<const char*>(p + text::multibyte_chunk) <= nul_vector_end(p);
    if (full && room >= text::multibyte_encode_room && readable && taken < text::multibyte_chunk) {
        return way + "did not take a full chunk" + where(p, room);
    }
    if (ascii && valid >= text::multibyte_chunk && room >= text::shuffle_written && readable &&
        taken < text::multibyte_chunk) {
        return way + "did not take a vector of units" + where(p, room);
    }
    if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](char c) { return c == '\x55'; })) {
        return way + "wrote past its room" + where(p, room);
    }
    return {};
}

inline std::string encode_multibyte(const char16_t* p, std::size_t room)
{
    std::string broken = encode_multibyte_way(text::encode_multibyte_sse2, "encode_multibyte_sse2", false, p, room);
    if (broken.empty() && text::has_ssse3()) {
        broken = encode_multibyte_way(text::encode_multibyte_ssse3, "encode_multibyte_ssse3", true, p, room);
    }
    return broken;
}

// wide_length: the units before the first NUL unit.
inline std::string wide_length(const char16_t* p)
{
    std::size_t length = 0;
    while (p[length] != 0) {
        ++length;
    }
    return text::wide_length(p) == length ? std::string() : "wide_length missed the NUL" + where(p, 0);
}

}  // namespace contracts
#endif

#endif
