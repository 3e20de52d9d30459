// Bytes to 16-bit text, losslessly (decode.cpp): the Linux layer's decoder of strings, with the
// rules of its fast paths (their vector forms are decode_vectors.h).
//
// Valid UTF-8 is decoded strictly (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF; four-byte forms become surrogate pairs). Every byte that is not part of a valid
// sequence becomes the lone surrogate U+DC00 + byte (escape_base), so no byte is lost.
#ifndef ENVLIST_TEXT_DECODE_H
#define ENVLIST_TEXT_DECODE_H

#include "text.h"

#include <cstddef>

namespace text {

// Decodes `size` bytes; writes at most `size` units to `out` (one unit per byte is always
// enough) and returns the end.
Unit* decode_utf8(const char* bytes, std::size_t size, Unit* out);

// Decodes the NUL-ended string `s` into `out`, NUL included, without measuring it first; null
// when the units would pass `limit`. Reads no byte past the NUL but what the vector scans may
// read (scan.h).
Unit* decode_string(const char* s, Unit* out, const Unit* limit);

}  // namespace text

#endif
