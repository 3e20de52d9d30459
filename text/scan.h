// Fast paths for the conversions and lstrlenW (scan.cpp): many code units at a time with SSE2, or
// with AVX2 where the processor has it. Each stops exactly where its case ends and leaves the
// rest to the caller's character-by-character code, so they change no result, only the speed.
#ifndef ENVLIST_TEXT_SCAN_H
#define ENVLIST_TEXT_SCAN_H

#include "text.h"

// The vector forms need x86-64 and indirect functions (an ELF platform with glibc's loader).
#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#define ENVLIST_VECTOR_SCANS 1
#else
#define ENVLIST_VECTOR_SCANS 0
#endif

namespace text {

// Over NUL-ended text the vector forms read whole aligned vectors, which may hold bytes before the
// text's start and after its NUL; an aligned vector never crosses a page, so they cannot fault.
// They read no further than the end of the aligned block of 4 vectors that holds the NUL: at most
// `scan_over_read` bytes past it. Blocks that carry at least that many readable bytes after their
// last NUL keep those reads inside their own allocation.
inline constexpr std::size_t scan_over_read = 128;

// Every scan comes in one form a vector width, all with the same results; the plain names are
// the form for this processor, picked once when the program is loaded.
#define ENVLIST_SCANS                                                                             \
    /* widen_ascii widens bytes below 0x80 from `p` on, and in passing each lone high byte: a     \
       byte of 0x80..0xFF after a byte below 0x80 that the scan took (so never the one at `p`)    \
       and before another byte below 0x80 or `end`. No valid sequence holds such a byte: it       \
       becomes its escape U+DC00 + byte. The scan stops at the first other byte or `end`; it      \
       writes no unit past out + (end - p). */                                                    \
    const char* widen_ascii(const char* p, const char* end, Unit*& out);                          \
    /* widen_to_nul widens the bytes 1..127 of a NUL-ended string, and in passing each lone high  \
       byte as above: after a byte 1..127 the scan took and before a byte below 0x80 (the NUL     \
       included, which still ends the scan). It stops at the first other byte (the NUL included)  \
       or when `out` reaches `limit`; it writes no unit at or past `limit`. */                    \
    const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit);                       \
    /* narrow_ascii narrows units 1..127, and in passing each escape unit U+DC80..U+DCFF other    \
       than the one at `p`, as its low byte: the unit before it is one the scan took, so no high  \
       surrogate pairs with it (the Linux form's escaped byte; only a form with escaped bytes     \
       and without CR LF may use this scan). It stops at the first other unit (the NUL included)  \
       or when `room` bytes are written; it writes no byte past out + room. */                    \
    const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room);                        \
    /* The number of units before the NUL. */                                                     \
    std::size_t wide_length(const Unit* text);                                                    \
    /* widen_multibyte decodes valid two- and three-byte characters from `p` on, as the scalar   \
       decoder decodes them, and stops at or before the first other character or `end` (it may   \
       stop at any character); it writes no unit past out + (end - p). */                         \
    const char* widen_multibyte(const char* p, const char* end, Unit*& out);                      \
    /* The same for a NUL-ended string, stopping at or before the NUL; it writes no unit at or    \
       past `limit`. */                                                                           \
    const char* widen_multibyte_to_nul(const char* p, Unit*& out, const Unit* limit);             \
    /* narrow_multibyte encodes units 0x80..0xFFFF that are no surrogate as UTF-8 and stops at or \
       before the first other unit (the NUL included); it writes no byte past out + room. */      \
    const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room);

// All of them advance `out` and return where they stopped, which may be where they began.
ENVLIST_SCANS

// The rules themselves, one unit at a time: what every form must give. (The rule of the multibyte
// scans is to take nothing: the caller's own decoder and encoder are their rule.)
namespace scalar {
ENVLIST_SCANS

// The ASCII rules from `p` on, in a run that a scan began at `start`, so that a vector form can
// hand them the rest of its run (what they take at `start` differs from what they take after it).
const char* widen_ascii_on(const char* start, const char* p, const char* end, Unit*& out);
const char* widen_to_nul_on(const char* start, const char* p, Unit*& out, const Unit* limit);
const Unit* narrow_ascii_on(const Unit* start, const Unit* p, char*& out, std::size_t room);
}

#if ENVLIST_VECTOR_SCANS
namespace sse2 {
ENVLIST_SCANS
}
namespace avx2 {  // only for a processor with AVX2
ENVLIST_SCANS
}
bool has_avx2();
#endif

}  // namespace text

#endif
