// Fast paths over runs of ASCII (ascii.cpp), for the conversions and lstrlenW. Each stops exactly
// where its simple case ends and leaves the rest to the caller's character-by-character code, so
// they change no result, only the speed.
#ifndef ENVLIST_TEXT_ASCII_H
#define ENVLIST_TEXT_ASCII_H

#include "text.h"

namespace text {

// widen_ascii widens bytes below 0x80 from `p` on and stops at the first other byte or `end`;
// it writes no unit past out + (end - p).
const char* widen_ascii(const char* p, const char* end, Unit*& out);

// widen_to_nul widens the bytes 1..127 of a NUL-ended string and stops at the first other byte
// (the NUL included) or when `out` reaches `limit`; it writes no unit at or past `limit`.
const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit);

// narrow_ascii narrows units 1..127 and stops at the first other unit (the NUL included) or when
// `room` bytes are written; it writes no byte past out + room.
const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);

// The number of units before the NUL.
std::size_t wide_length(const Unit* text);

// All of them advance `out` and return where they stopped, which may be where they began.
// Over NUL-ended text they read whole vectors, possibly past the NUL, but never across a page
// boundary that the text does not cross, so they cannot fault; at most `scan_over_read` bytes
// past the NUL. Blocks that carry at least that many readable bytes after their last NUL keep
// those reads inside their own allocation.
inline constexpr std::size_t scan_over_read = 256;

}  // namespace text

#endif
