// The decoder's vector scans (scan.h), with SSE2: runs of ASCII (lone high bytes in them taken in
// passing), and characters beyond ASCII in chunks of one width.
#include "sse2.h"

namespace text {
namespace sse2 {
namespace {

// Whether the byte at `p` is one of 0x80..0xFF.
ENVLIST_SCAN_HELPER bool high_byte(const char* p)
{
    return static_cast<signed char>(*p) < 0;
}

// Lone high bytes. A byte of 0x80..0xFF between two bytes below 0x80 is part of no valid
// sequence (no lead byte before it, no continuation byte after it), whatever else the text holds:
// decode_ascii takes it in passing as its escape, U+DC00 + byte, which bytes_to_escaped_units
// writes. ascii_stops gives the bytes of a stretch of `count` bytes (at most 64) where the scan
// must stop: `high` has a bit for each byte 0x80..0xFF, `nul` for each NUL. It stops at every NUL,
// and at a high byte that is followed by another high byte. The stretch's first byte is a stop too
// when it is high and `high_before` (the byte before it is high, or the scan begins there), and
// its last byte when it is high and `high_after` (the byte after the stretch is high). A high byte
// that follows another is never reached: the scan stops at the one before it.
ENVLIST_SCAN_HELPER std::uint64_t ascii_stops(std::uint64_t high, std::uint64_t nul, unsigned count, bool high_before,
                                              bool high_after)
{
    return nul | (high & (high >> 1 | std::uint64_t{high_before} | std::uint64_t{high_after} << (count - 1)));
}

// The first stop of `stops`, `none` where there is none.
ENVLIST_SCAN_HELPER unsigned first_stop(std::uint64_t stops, unsigned none)
{
    return stops == 0 ? none : static_cast<unsigned>(__builtin_ctzll(stops));
}

// The vector that holds `p` (`p` itself the first byte of the scan, or aligned), decoded to `o`:
// at `p` where that may be read, else from a copy of the aligned vector (readable_place). Returns
// its bytes from `p` that the scan takes, all of them where it holds no stop. The byte after the
// vector is read only where the vector holds no NUL from `p` on: then the text goes on into it.
ENVLIST_SCAN_HELPER unsigned decode_head(const char* start, const char* p, Unit* o)
{
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(p - first);
    const auto head = static_cast<unsigned>(width - skip);
    const V128 aligned = V128::load_aligned(first);
    const Mask nul = eq8(aligned, V128::zero()).bits() >> skip;
    const bool high_before = p == start || high_byte(p - 1);
    const bool high_after = nul == 0 && high_byte(first + width);
    char copy[2 * width];
    V128::bytes_to_escaped_units(readable_place(p, first, aligned, nul, copy), o);
    return first_stop(ascii_stops(aligned.bits() >> skip, nul, head, high_before, high_after), head);
}

// The aligned vector at `p`, after the first byte of the scan, decoded to `o`, again with escapes
// where it holds a byte other than 1..127. Returns the bytes of it the scan takes, width when all.
ENVLIST_SCAN_HELPER unsigned decode_vector(const char* start, const char* p, Unit* o)
{
    V128::bytes_to_units(p, o);
    return all_ascii(V128::load_aligned(p)) ? static_cast<unsigned>(width) : decode_head(start, p, o);
}

// The bytes 1..127 at the start of the aligned round at `p`, before its first other byte (which it
// holds).
ENVLIST_SCAN_HELPER unsigned ascii_run(const char* p)
{
    const unsigned low = ones_before_zero(ascii_bytes(V128::load(p)), ascii_bytes(V128::load(p + width)));
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  ones_before_zero(ascii_bytes(V128::load(p + 2 * width)), ascii_bytes(V128::load(p + 3 * width)));
}

// Whether the byte at `q`, which is no byte 1..127 and comes after a byte the scan took, is a lone
// high byte. (The byte after a high byte is at most the NUL.)
ENVLIST_SCAN_HELPER bool lone_high_byte(const char* q)
{
    return high_byte(q) && !high_byte(q - 1) && !high_byte(q + 1);
}

// The aligned round at `p`, after the first byte of the scan, that holds a byte other than 1..127:
// decoded again to `o` with escapes; returns the bytes of it the scan takes, the round's when all.
// The byte after the round is read only where the round holds no NUL.
ENVLIST_SCAN_HELPER unsigned decode_round(const char* p, Unit* o)
{
    const V128 zero = V128::zero();
    const V128 a = V128::load_aligned(p);
    const V128 b = V128::load_aligned(p + width);
    const V128 c = V128::load_aligned(p + 2 * width);
    const V128 d = V128::load_aligned(p + 3 * width);
    const std::uint64_t nul_low = pair(eq8(a, zero).bits(), eq8(b, zero).bits());
    const std::uint64_t nul_high = pair(eq8(c, zero).bits(), eq8(d, zero).bits());
    const bool high_after = (nul_low | nul_high) == 0 && high_byte(p + round);
    V128::bytes_to_escaped_units(p, o);
    V128::bytes_to_escaped_units(p + width, o + width);
    V128::bytes_to_escaped_units(p + 2 * width, o + 2 * width);
    V128::bytes_to_escaped_units(p + 3 * width, o + 3 * width);
    constexpr unsigned half = 2 * width;
    const std::uint64_t low = pair(a.bits(), b.bits());
    const std::uint64_t high = pair(c.bits(), d.bits());
    const std::uint64_t stops_low = ascii_stops(low, nul_low, half, high_byte(p - 1), (high & 1) != 0);
    if (stops_low != 0) {
        return static_cast<unsigned>(__builtin_ctzll(stops_low));
    }
    return half + first_stop(ascii_stops(high, nul_high, half, (low >> (half - 1)) != 0, high_after), half);
}

// Characters beyond ASCII, in chunks of one width: a vector of two-byte characters, or two groups
// of `V128::triples` three-byte ones. This is the simplest of the block methods in Lemire and
// Keiser, "Transcoding billions of Unicode characters per second with SIMD instructions"
// (Software: Practice and Experience, 2022): where the characters of a chunk all have one width,
// their bytes sit at fixed places, and fixed shifts and masks convert them. Every chunk is
// validated as strictly as the decoder validates, by plain compares for the one width at hand: a
// chunk is taken up to its first character that is not a valid character of its width, so a scan
// stops at or before the first byte that the decoder would treat otherwise.

// The three-byte characters of a chunk, and the bytes it reads: the second group's reads end one
// byte past its characters.
constexpr std::size_t three_byte_chunk = 2 * V128::triples;
constexpr std::size_t three_byte_read = 3 * V128::triples + V128::triples_read;
static_assert(three_byte_read <= 2 * width);
static_assert(three_byte_chunk == multibyte_chunk && width / 2 == multibyte_chunk && width == two_byte_chunk_read &&
              three_byte_read == three_byte_chunk_read);

// The bytes a chunk reads, by the first byte of the character that starts it.
ENVLIST_SCAN_HELPER std::size_t chunk_read(unsigned char lead)
{
    return lead < 0xE0 ? width : three_byte_read;
}

// A group of three-byte characters from gather_triples: each character's code point in its 32-bit
// lane, and in `valid` all ones where the lane holds a valid three-byte character (its lead byte
// E0..EF lowest, two continuation bytes, a code point of 0x800 or above and no surrogate).
struct Triples {
    V128 code;
    V128 valid;
};

ENVLIST_SCAN_HELPER Triples decode_triples(const char* q)
{
    const V128 z = V128::gather_triples(q);
    const V128 code = (z & V128::splat32(0x0F)).shl32<12>() | (z & V128::splat32(0x3F00)).shr32<2>() |
                      (z.shr32<16>() & V128::splat32(0x3F));
    const V128 valid = andnot(eq32(code & V128::splat32(0xF800), V128::splat32(0xD800)),
                              eq32(z & V128::splat32(0xC0C0F0), V128::splat32(0x8080E0)) & gt32(code, V128::splat32(0x7FF)));
    return {code, valid};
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
    // Three-byte characters: two groups, their code points packed to units together.
    const Triples low = decode_triples(p);
    const Triples high = decode_triples(p + 3 * V128::triples);
    const unsigned low_lanes = ones_before_zero(low.valid.bits()) / 4;
    const unsigned lanes = low_lanes < V128::triples ? low_lanes
                                                     : low_lanes + ones_before_zero(high.valid.bits()) / 4;
    pack32(low.code, high.code).store(o);
    o += lanes;
    return p + 3 * lanes;
}

}  // namespace
}  // namespace sse2

using namespace sse2;

// The text is read by aligned vectors: the one that holds `p`, then the rest of its round a vector
// at a time, then a round at a time, each round decoded whole and checked at once through the
// least of its bytes, then, with less than a round of room left, a vector at a time. An aligned vector lies in one page,
// and one is read only where the text reaches into it or where it lies in the round that holds the
// NUL, so no read can fault, and none passes the end of that round.
ENVLIST_SCAN const char* decode_ascii(const char* p, Unit*& out, const Unit* end)
{
    const char* const start = p;
    Unit* o = out;
    // The head and the rest of its round write no more than a round of units.
    if (static_cast<std::size_t>(end - o) < round) {
        return p;
    }
    const char* const first = aligned_down(p, width);
    const unsigned head = decode_head(start, p, o);
    if (head != width - static_cast<std::size_t>(p - first)) {
        out = o + head;
        return p + head;
    }
    o += head;
    p = first + width;
    for (; !aligned_to(p, round); p += width, o += width) {
        const unsigned taken = decode_vector(start, p, o);
        if (taken != width) {
            out = o + taken;
            return p + taken;
        }
    }
    const char* const rounds_end = p + static_cast<std::size_t>(end - o) / round * round;
    bool escapes = false;
    for (; p != rounds_end; p += round, o += round) {
        V128::bytes_to_units(p, o);
        V128::bytes_to_units(p + width, o + width);
        V128::bytes_to_units(p + 2 * width, o + 2 * width);
        V128::bytes_to_units(p + 3 * width, o + 3 * width);
        const V128 least = min8(min8(min8(V128::load_aligned(p), V128::load_aligned(p + width)), V128::load_aligned(p + 2 * width)),
                                V128::load_aligned(p + 3 * width));
        if (!all_ascii(least)) {
            // Most runs end at their first byte other than 1..127; only a lone high byte there
            // takes the round again, with escapes, and from then on every such round.
            if (!escapes) {
                const unsigned ascii = ascii_run(p);
                if (!lone_high_byte(p + ascii)) {
                    out = o + ascii;
                    return p + ascii;
                }
                escapes = true;
            }
            const unsigned taken = decode_round(p, o);
            if (taken != round) {
                out = o + taken;
                return p + taken;
            }
        }
    }
    for (; static_cast<std::size_t>(end - o) >= width; p += width, o += width) {
        const unsigned taken = decode_vector(start, p, o);
        if (taken != width) {
            out = o + taken;
            return p + taken;
        }
    }
    out = o;
    return p;
}

// A chunk at a time while there is room for one and its bytes can be read, as long as each takes
// all the characters it can hold. After one that takes fewer, the text changes width too often for
// chunks to pay (text of words of a few characters runs faster a character at a time), and the
// scan stops.
ENVLIST_SCAN const char* decode_multibyte(const char* p, Unit*& out, const Unit* end)
{
    Unit* o = out;
    TextAhead<char> ahead(p);
    while (static_cast<std::size_t>(end - o) >= width / 2) {
        const std::size_t read = chunk_read(static_cast<unsigned char>(*p));
        if (!ahead.readable(p, read)) {
            break;
        }
        const char* const next = decode_chunk(p, o);
        const bool full = static_cast<std::size_t>(next - p) == (read == width ? width : 3 * three_byte_chunk);
        p = next;
        if (!full) {
            break;
        }
    }
    out = o;
    return p;
}

}  // namespace text
