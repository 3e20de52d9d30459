// What the pieces of envlist's Linux stand-in share among themselves; not seen by the program.
#ifndef ENVLIST_WINAPI_LAYER_H
#define ENVLIST_WINAPI_LAYER_H

#include "include/windows.h"

#include "../text/scan.h"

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

// Zeroed units after the closing NUL of every block that build_block makes, as many as the vector
// scans may read past a NUL, so that those reads stay inside the block's allocation.
inline constexpr std::size_t block_tail = text::scan_over_read / sizeof(WCHAR);
static_assert(block_tail * sizeof(WCHAR) >= text::scan_over_read);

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

// Output of the runtime's formatted printing (crt.cpp): everything is gathered in one buffer and
// written to standard output when it fills and at flush. A failed write is not reported (the
// program goes on as if it had succeeded) and loses only what it was writing.
void flush_output();

}  // namespace winapi

#endif
