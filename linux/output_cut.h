// Where output to a file under a size limit ends (output.cpp): never inside a character, a character
// being what the decoder takes as one (text/decode.h): a valid UTF-8 sequence, or else one byte.
#ifndef ENVLIST_LINUX_OUTPUT_CUT_H
#define ENVLIST_LINUX_OUTPUT_CUT_H

#include "decode.h"

#include <cstddef>
#include <cstdint>

namespace linux_platform {

// How much of [data, data + size), text that begins with a whole character, a file at `position`
// under a size limit of `limit` bytes takes: all of it where it fits, nothing where the file is at
// or past its limit, and otherwise the bytes up to the last character that begins at or before
// the limit. Reads no byte past the data, and none at all where the data fits.
//
// Where the first byte past the limit lies inside a character, that character begins at most three
// bytes before it, at a lead byte whose valid sequence reaches past the limit. No byte that a valid
// sequence continues with can begin one, so such a lead byte always begins a character, wherever
// the text before it was cut.
inline std::size_t bytes_within_limit(const char* data, std::size_t size, std::uint64_t position,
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
        if (text::utf8::character_length(bytes + end - back, size - (end - back)) > back) {
            return end - back;
        }
    }
    return end;
}

}  // namespace linux_platform

#endif
