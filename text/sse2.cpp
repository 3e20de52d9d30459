// The SSE2 forms of the vector scans (scan.h), for every x86-64 processor.
#include "scan.h"

#if ENVLIST_VECTOR_SCANS
#include "decode_vector.h"
#include "encode_vector.h"
#include "length_vector.h"

namespace text::sse2 {

const char* widen_ascii(const char* p, Unit*& out, const Unit* limit)
{
    // The vector type is spelled out because no argument carries it, so the compiler could not
    // deduce it.
    return vectors::widen_ascii<vectors::V128>(p, out, limit);
}

const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return vectors::narrow_ascii<vectors::V128>(p, out, room);
}

std::size_t wide_length(const Unit* text)
{
    // No limit or room is passed, so the text itself must mark its end, with a NUL.
    return vectors::wide_length<vectors::V128>(text);
}

const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit)
{
    return vectors::widen_multibyte<vectors::V128>(p, out, limit);
}

const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    // `out` is the caller's own pointer, but `room` is a copy: after a call the caller must work
    // out the space left from `out`.
    return vectors::narrow_multibyte<vectors::V128>(p, out, room);
}

}  // namespace text::sse2
#endif
