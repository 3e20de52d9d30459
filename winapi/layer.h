// What the pieces of envlist's Linux stand-in share among themselves; not seen by the program.
#ifndef ENVLIST_WINAPI_LAYER_H
#define ENVLIST_WINAPI_LAYER_H

#include "include/windows.h"

#include <cstddef>

namespace winapi {

// Last-error codes that the stand-in leaves.
inline constexpr DWORD error_not_enough_memory = 8;
inline constexpr DWORD error_invalid_parameter = 87;

void set_last_error(DWORD code);

// Bytes to 16-bit text, losslessly. Valid UTF-8 is decoded strictly (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF; four-byte forms become surrogate pairs). Every byte that is
// not part of a valid sequence becomes the lone surrogate U+DC00 + byte, so no byte is lost.
// Writes at most `size` units to `out` (one unit per byte is always enough) and returns the end.
WCHAR* decode_utf8(const char* bytes, std::size_t size, WCHAR* out);

// 16-bit text to bytes, the inverse of decode_utf8: an escaped byte U+DC80..U+DCFF becomes that
// byte again, any other lone surrogate U+FFFD, everything else its UTF-8. Encodes from `text` up
// to its NUL or until fewer than 4 bytes of `room` are left, whichever comes first; advances `text`
// past what it encoded and returns the number of bytes written.
std::size_t encode_utf16(const WCHAR*& text, char* out, std::size_t room);

// Encodes the one character at `text` (a surrogate pair is one; `text` must not be at its NUL)
// into `out`, which has room for 4 bytes; advances `text` past it and returns the bytes written.
std::size_t encode_character(const WCHAR*& text, char* out);

// Fast paths over runs of ASCII (ascii.cpp). widen_ascii widens bytes below 0x80 from `p` on,
// many at a time, and stops at the first other byte or `end`; narrow_ascii narrows units 1..127
// into at most `room` bytes and stops at the first other unit (NUL included) or when the room is
// used up. Both advance `out` and return where they stopped, which may be where they began.
// wide_length is the number of units before the NUL.
const char* widen_ascii(const char* p, const char* end, WCHAR*& out);
const WCHAR* narrow_ascii(const WCHAR* p, char*& out, std::size_t room);
// widen_to_nul is widen_ascii for a NUL-ended string: it stops at the first byte that is not in
// 1..127 (the NUL included) or when `out` reaches `limit`.
const char* widen_to_nul(const char* p, WCHAR*& out, const WCHAR* limit);
std::size_t wide_length(const WCHAR* text);

// Zeroed units after the closing NUL of every block that build_block makes, so that vector
// reads that run past the end of the last entry stay inside the allocation.
inline constexpr std::size_t block_tail = 64;

// The environment as one block: the strings of a NULL-ended vector such as `environ`, decoded
// into a single allocation laid out as GetEnvironmentStringsW lays it out. `prefix` bytes are
// reserved in front of the block for the caller's own use. Null when memory runs out.
// When `starts` is not null, the start of each entry is stored there, one pointer a string.
// Without `starts` an empty string is left out: in a block it would read as the block's end and
// hide every entry after it. (It names no variable and holds no value.)
WCHAR* build_block(char* const* strings, std::size_t prefix, WCHAR** starts);

// The same block, always by measuring each string first: the way build_block goes for strings
// scattered in memory. Exposed so that tests can take both ways.
WCHAR* build_block_measured(char* const* strings, std::size_t prefix, WCHAR** starts);

// Output of the runtime's formatted printing: everything is gathered in one buffer and written
// to standard output when it fills and at flush. A failed write is not reported (the program
// goes on as if it had succeeded) and loses only what it was writing.
void flush_output();

}  // namespace winapi

#endif
