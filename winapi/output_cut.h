// Where output to a file under a size limit ends (crt.cpp): never inside a character, a character
// being what the decoder takes as one (text/decode.h): a valid UTF-8 sequence, or else one byte.
#ifndef ENVLIST_WINAPI_OUTPUT_CUT_H
#define ENVLIST_WINAPI_OUTPUT_CUT_H

#include <cstddef>
#include <cstdint>

namespace winapi {

// The bytes of the character at `p`, of which `available` (at least one) can be read: a valid
// UTF-8 sequence, or else the byte alone. A valid sequence is a lead byte C2..F4 and its
// continuation bytes (10xxxxxx), the first of them narrowed where the lead would allow an overlong
// form (E0, F0), an encoded surrogate (ED) or a code point above U+10FFFF (F4). A sequence that
// would need bytes past `available` is none.
inline std::size_t character_length(const unsigned char* p, std::size_t available)
{
    const unsigned lead = p[0];
    std::size_t length = 1;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    if (length == 1 || length > available || p[1] < low || p[1] > high) {
        return 1;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// How much of [data, data + size), text that begins with a whole character, a file at `position`
// under a size limit of `limit` bytes takes: all of it where it fits, nothing where the file is at
// or past its limit, and otherwise the bytes up to the last character that begins at or before
// the limit. Reads no byte past the data, and none at all where the data fits.
//
// Where the first byte past the room lies inside a character, that character begins at most three
// bytes before it, at a lead byte whose valid sequence reaches past the room. No byte that a valid
// sequence continues with can begin one, so such a lead byte always begins a character, wherever
// the text before it was cut.
inline std::size_t room_within_limit(const char* data, std::size_t size, std::uint64_t position,
                                     std::uint64_t limit)
{
    if (position >= limit) {
        return 0;
    }
    if (size <= limit - position) {
        return size;
    }
    const auto end = static_cast<std::size_t>(limit - position);
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
        if (character_length(bytes + end - back, size - (end - back)) > back) {
            return end - back;
        }
    }
    return end;
}

}  // namespace winapi

#endif
