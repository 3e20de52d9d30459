// The decoder's vector scans (scan.h), with SSE2: runs of ASCII, and characters beyond ASCII in
// chunks of one width.
#include "sse2.h"

namespace text {
namespace sse2 {
namespace {

// The bytes 1..127 at the start of the aligned round at `p`, before its first other byte (which it
// holds). (The empty asm hides that the round was read before, so that the caller's loop can take
// its bytes straight from memory.)
ENVLIST_SCAN_HELPER unsigned ascii_run(const char* p)
{
    __asm__("" : "+r"(p));
    const unsigned low = ones_before_zero(ascii_bytes(V128::load(p)), ascii_bytes(V128::load(p + width)));
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  ones_before_zero(ascii_bytes(V128::load(p + 2 * width)), ascii_bytes(V128::load(p + 3 * width)));
}

// Characters beyond ASCII, in chunks of one width: a vector of two-byte characters, or a group of
// `V128::triples` three-byte ones. This is the simplest of the block methods in Lemire and Keiser,
// "Transcoding billions of Unicode characters per second with SIMD instructions" (Software:
// Practice and Experience, 2022): where the characters of a chunk all have one width, their
// bytes sit at fixed places, and fixed shifts and masks convert them. Every chunk is validated as
// strictly as the decoder validates, by plain compares for the one width at hand: a chunk is taken
// up to its first character that is not a valid character of its width, so a scan stops at or
// before the first byte that the decoder would treat otherwise.

// The bytes a chunk reads, by the first byte of the character that starts it.
ENVLIST_SCAN_HELPER std::size_t chunk_read(unsigned char lead)
{
    static_assert(V128::triples_read >= 3 * V128::triples && V128::triples_read <= width);
    return lead < 0xE0 ? width : V128::triples_read;
}

// Decodes one chunk at `p`, which has chunk_read(*p) readable bytes, into `o`, which has room for
// width / 2 units; advances `o` and returns where it stopped (after whole characters), `p`
// itself where the character at `p` starts no chunk.
ENVLIST_SCAN_HELPER const char* decode_chunk(const char* p, Unit*& o)
{
    if (static_cast<unsigned char>(*p) < 0xE0) {
        // Two-byte characters: as 16-bit lanes, the lead byte low (C2..DF), the continuation high.
        const V128 x = V128::load(p);
        const V128 lead = x & V128::splat16(0x00FF);
        const V128 two = gt16(lead, V128::splat16(0xC1)) & gt16(V128::splat16(0xE0), lead) &
                         eq16(x & V128::splat16(0xC000), V128::splat16(0x8000));
        const unsigned two_bytes = ones_before_zero(two.bits());  // 2 a character
        const V128 units = (x & V128::splat16(0x1F)).shl16<6>() | (x.shr16<8>() & V128::splat16(0x3F));
        units.store(o);
        o += two_bytes / 2;
        return p + two_bytes;
    }
    // Three-byte characters: each group in a 32-bit lane, the lead byte (E0..EF) lowest; the code
    // point must be 0x800 or above (no overlong form) and no surrogate.
    const V128 z = V128::gather_triples(p);
    const V128 code = (z & V128::splat32(0x0F)).shl32<12>() | (z & V128::splat32(0x3F00)).shr32<2>() |
                      (z.shr32<16>() & V128::splat32(0x3F));
    const V128 three = andnot(eq32(code & V128::splat32(0xF800), V128::splat32(0xD800)),
                              eq32(z & V128::splat32(0xC0C0F0), V128::splat32(0x8080E0)) & gt32(code, V128::splat32(0x7FF)));
    const unsigned three_lanes = ones_before_zero(three.bits()) / 4;
    pack32(code, V128::zero()).store(o);
    o += three_lanes;
    return p + 3 * three_lanes;
}

}  // namespace
}  // namespace sse2

using namespace sse2;

// The text is read by aligned vectors: the one that holds `p`, then the rest of its round a vector
// at a time, then a round at a time, each round decoded whole and checked at once through the
// least of its bytes, then near the limit a vector at a time. An aligned vector lies in one page,
// and one is read only where the text reaches into it or where it lies in the round that holds the
// NUL, so no read can fault, and none passes the end of that round.
ENVLIST_SCAN const char* decode_ascii(const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    // The head and the rest of its round write no more than a round of units.
    if (static_cast<std::size_t>(limit - o) < round) {
        return p;
    }
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<unsigned>(p - first);
    const V128 aligned = V128::load_aligned(first);
    char copy[2 * width];
    V128::bytes_to_units(readable_place(p, first, aligned, eq8(aligned, V128::zero()).bits() >> skip, copy), o);
    const unsigned head = ones_before_zero(ascii_bytes(aligned) >> skip);
    if (head != width - skip) {
        out = o + head;
        return p + head;
    }
    o += head;
    p = first + width;
    for (; !aligned_to(p, round); p += width, o += width) {
        V128::bytes_to_units(p, o);
        const Mask ascii = ascii_bytes(V128::load_aligned(p));
        if (ascii != 0xFFFF) {
            out = o + ones_before_zero(ascii);
            return p + ones_before_zero(ascii);
        }
    }
    const char* const rounds_end = p + static_cast<std::size_t>(limit - o) / round * round;
#pragma GCC unroll 2
    for (; p != rounds_end; p += round, o += round) {
        V128::bytes_to_units(p, o);
        V128::bytes_to_units(p + width, o + width);
        V128::bytes_to_units(p + 2 * width, o + 2 * width);
        V128::bytes_to_units(p + 3 * width, o + 3 * width);
        const V128 least = min8(min8(min8(V128::load_aligned(p), V128::load_aligned(p + width)), V128::load_aligned(p + 2 * width)),
                                V128::load_aligned(p + 3 * width));
        if (!all_ascii(least)) {
            const unsigned ascii = ascii_run(p);
            out = o + ascii;
            return p + ascii;
        }
    }
    for (; static_cast<std::size_t>(limit - o) >= width; p += width, o += width) {
        V128::bytes_to_units(p, o);
        const Mask ascii = ascii_bytes(V128::load_aligned(p));
        if (ascii != 0xFFFF) {
            out = o + ones_before_zero(ascii);
            return p + ones_before_zero(ascii);
        }
    }
    out = o;
    return p;
}

// A chunk at a time while there is room for one and its bytes can be read, as long as each takes
// all the characters it can hold. After one that takes fewer, the text changes width too often for
// chunks to pay (text of words of a few characters runs faster a character at a time), and the
// scan stops.
ENVLIST_SCAN const char* decode_multibyte(const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    TextAhead<char> ahead(p);
    while (static_cast<std::size_t>(limit - o) >= width / 2) {
        const std::size_t read = chunk_read(static_cast<unsigned char>(*p));
        if (!ahead.readable(p, read)) {
            break;
        }
        const char* const next = decode_chunk(p, o);
        const bool full = static_cast<std::size_t>(next - p) == (read == width ? width : 3 * V128::triples);
        p = next;
        if (!full) {
            break;
        }
    }
    out = o;
    return p;
}

}  // namespace text
