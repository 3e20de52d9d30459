// Bytes to 16-bit text, losslessly (decode.cpp): the Linux layer's decoder of the environment's
// strings.
//
// Valid UTF-8 is decoded strictly (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF; four-byte forms become surrogate pairs). Every byte that is not part of a valid
// sequence becomes the lone surrogate U+DC00 + byte (escape_base), so no byte is lost.
#ifndef ENVLIST_TEXT_DECODE_H
#define ENVLIST_TEXT_DECODE_H

#include "encode.h"

namespace text {

// Decodes the NUL-ended string `s` into `out`, NUL included, without measuring it first, and
// returns the place just past the NUL it wrote; null when the units would pass `end`. (One unit a byte is always enough.)
// Reads no byte past the NUL but what the vector scans may read (scan.h).
Unit* decode_string(const char* s, Unit* out, const Unit* end);

}  // namespace text

#endif
