// The vector scans (scan.h), with SSE2 and, for text beyond ASCII where the processor has it,
// SSSE3, all in one file: an architecture's scans replace this file, never a branch inside the
// plain code.
#include "sse2.h"

// ---- The decoder's scans: runs of ASCII (lone high bytes in them taken in passing), and
// characters beyond ASCII in chunks of one width or, with SSSE3, of any mix of widths.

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
ENVLIST_SCAN_STEP unsigned decode_head(const char* start, const char* p, Unit* o)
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
ENVLIST_SCAN_STEP unsigned decode_vector(const char* start, const char* p, Unit* o)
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
        if (!escapes) {
            V128::bytes_to_units(p, o);
            V128::bytes_to_units(p + width, o + width);
            V128::bytes_to_units(p + 2 * width, o + 2 * width);
            V128::bytes_to_units(p + 3 * width, o + 3 * width);
            const V128 least = min8(min8(min8(V128::load_aligned(p), V128::load_aligned(p + width)), V128::load_aligned(p + 2 * width)),
                                    V128::load_aligned(p + 3 * width));
            if (all_ascii(least)) {
                continue;
            }
            // Most runs end at their first byte other than 1..127; only a lone high byte there
            // takes the round again, with escapes, and from then on every round is taken so at
            // once (the escapes of bytes 1..127 are the bytes themselves).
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
ENVLIST_SCAN const char* decode_multibyte_sse2(const char* p, Unit*& out, const Unit* end)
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

// Characters of one, two and three bytes in any mix, with SSSE3 (its shuffle of bytes by a
// vector of places, pshufb, and its joining of two vectors, palignr), after the methods of Keiser
// and Lemire, "Validating UTF-8 in less than one instruction per byte" (Software: Practice and
// Experience, 2021), and of Lemire and Keiser (above), narrowed to the widths the decoder's vector
// part takes. The text is read an aligned vector at a time from the one that holds its start, every
// byte checked with the two before it. Each byte's unit is made as if a character ended there (its own low
// bits, six from the byte before it where it is a continuation, four from two before where that
// is a three-byte lead); the units of the bytes that end a character are then packed together by
// a shuffle for each half vector, from a table by their places. A character that a vector leaves
// unfinished is written with the next, whose check takes in the bytes of it before that vector.
namespace sse2 {
namespace {

// 16 zero bytes, then 16 bytes of all ones: from `bytes_from + width - skip`, a vector that keeps
// the bytes of another from byte `skip` on.
alignas(16) constexpr std::uint8_t bytes_from[2 * width] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                            0,    0,    0,    0,    0,    0,    0,    0,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// For each set of the eight units of a half vector that end a character (bit k: unit k): the
// shuffle that packs their units to the front, and how many units that is.
constexpr Shuffles packings = [] {
    Shuffles table{};
    for (unsigned ends = 0; ends < 256; ++ends) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((ends >> lane & 1) != 0) {
                table.places[ends][at++] = static_cast<std::uint8_t>(2 * lane);
                table.places[ends][at++] = static_cast<std::uint8_t>(2 * lane + 1);
            }
        }
        table.count[ends] = static_cast<std::uint8_t>(at / 2);
        for (; at < width; ++at) {
            table.places[ends][at] = 0x80;  // a zero byte
        }
    }
    return table;
}();

// A vector of bytes with the two before it: `before` has the byte before each, `two_before` the
// byte two before.
struct Window {
    V128 x;
    V128 before;
    V128 two_before;
};

ENVLIST_SCAN_SSSE3 Window window(V128 x, V128 previous)
{
    return {x, V128{_mm_alignr_epi8(x.v, previous.v, 15)}, V128{_mm_alignr_epi8(x.v, previous.v, 14)}};
}

// The bytes of a window after which the character goes on (top bits): a lead byte (C0..FF), and
// the byte after a three-byte lead (after E0..FF). In valid text the others end a character.
ENVLIST_SCAN_SSSE3 V128 going_on(const Window& w)
{
    return V128{_mm_subs_epu8(w.x.v, _mm_set1_epi8(0x40))} | V128{_mm_subs_epu8(w.before.v, _mm_set1_epi8(0x60))};
}

// The bytes of the window that are wrong, one bit a byte: 00, C0, C1 and F0..FF; a continuation
// byte (80..BF) where the character of the byte before it does not go on (`needs`: going_on, a
// byte later), or another byte where it does; after E0 a byte below A0, after ED one of A0 or
// above (decode.h). (Only the top bit of each byte counts.)
ENVLIST_SCAN_SSSE3 Mask wrong(const Window& w, V128 needs)
{
    const V128 continuation = andnot(w.x.shl16<1>(), w.x);                       // 10xxxxxx
    const V128 wrong_byte = eq8(w.x, V128::zero()) | eq8(w.x & V128::splat8(0xFE), V128::splat8(0xC0)) |
                            V128{_mm_subs_epu8(w.x.v, _mm_set1_epi8(0x70))};  // F0..FF
    const V128 narrowed = (eq8(w.before, V128::splat8(0xE0)) & gt8(V128::splat8(0xA0), w.x)) |
                          (eq8(w.before, V128::splat8(0xED)) & gt8(w.x, V128::splat8(0x9F)));
    return (V128{_mm_xor_si128(needs.v, continuation.v)} | wrong_byte | narrowed).bits();
}

// Writes to `o` the units of the characters that end in the window at the bytes of `ends`, and
// advances `o` (room for `width` units).
ENVLIST_SCAN_SSSE3 void write_ends(const Window& w, Mask ends, Unit*& o)
{
    const V128 continuation = gt8(V128::splat8(0xC0), w.x);
    const V128 after_lead3 = eq8(w.two_before & V128::splat8(0xF0), V128::splat8(0xE0));
    const V128 mid = w.before & V128::splat8(0x3F) & continuation;
    const V128 top = w.two_before & V128::splat8(0x0F) & after_lead3;
    const V128 low = (w.x & V128::splat8(0x7F)) | (mid.shl16<6>() & V128::splat8(0xC0));
    const V128 high = (mid.shr16<2>() & V128::splat8(0x3F)) | top.shl16<4>();
    const unsigned first = ends & 0xFF;
    const unsigned second = ends >> 8 & 0xFF;
    shuffled(packings, first, units_low(low, high)).store(o);
    o += packings.count[first];
    shuffled(packings, second, units_high(low, high)).store(o);
    o += packings.count[second];
}

}  // namespace
}  // namespace sse2

// A vector at a time, each checked, then its characters written, while room for a vector's units
// is left, up to the first byte that is no part of a valid character of one to three bytes; the
// rest as decode_multibyte_sse2 does, from the end of the last character written. (The next
// vector is read before the room is looked at: the text goes on into it, so it can be read.)
[[gnu::target("ssse3")]] ENVLIST_SCAN const char* decode_multibyte_ssse3(const char* p, Unit*& out, const Unit* end)
{
    // The vectors are aligned ones, which lie within a page: each can be read, and a NUL in one
    // stops the scan there. The first is the one that holds `p`, its bytes before `p` read as
    // zeros (the scan begins with a character: none goes on into it) and not taken.
    const char* at = aligned_down(p, width);
    const auto skip = static_cast<unsigned>(p - at);
    const Mask from_p = 0xFFFFu << skip & 0xFFFF;
    V128 x = V128::load_aligned(at) & V128::load(bytes_from + width - skip);
    Unit* o = out;
    V128 previous = V128::zero();
    V128 previous_going_on = V128::zero();
    Mask last_ends = 0;  // the ends of the last vector that held one, at `last`
    const char* last = p;
    for (Mask taken = from_p; static_cast<std::size_t>(end - o) >= width; taken = 0xFFFF) {
        const Window w = window(x, previous);
        const V128 going = going_on(w);
        const Mask wrong_bytes = wrong(w, V128{_mm_alignr_epi8(going.v, previous_going_on.v, 15)}) & taken;
        // The characters that end before the first wrong byte are whole and valid (and every
        // vector of valid text ends one).
        const Mask ends = ~going.bits() & ((wrong_bytes & (0u - wrong_bytes)) - 1) & taken;
        write_ends(w, ends, o);
        if (wrong_bytes != 0) {
            if (ends != 0) {
                last_ends = ends;
                last = at;
            }
            break;
        }
        last_ends = ends;
        last = at;
        previous = w.x;
        previous_going_on = going;
        at += width;
        x = V128::load_aligned(at);
    }
    if (last_ends != 0) {
        p = last + width - static_cast<unsigned>(__builtin_clz(last_ends << 16));
    }
    out = o;
    return decode_multibyte_sse2(p, out, end);
}

}  // namespace text

// ---- The encoder's scans: runs of ASCII (escaped bytes in them taken in passing), and units of the
// BMP beyond ASCII in chunks of one width or, with SSSE3, of any mix of widths.

namespace text {
namespace sse2 {
namespace {

constexpr std::size_t units = width / 2;  // the units of a vector

// encode_ascii writes each unit it takes as one byte: a unit 1..127 as itself, an escape unit
// U+DC80..U+DCFF as its low byte. The units of `u` then `w` as bytes, one a unit: their low bytes.
ENVLIST_SCAN_STEP V128 low_bytes(V128 u, V128 w)
{
    const V128 low = V128::splat16(0x00FF);
    return pack(u & low, w & low);
}

// The units of `u` then `w`, one bit a unit, that encode_ascii takes where they are not the first
// of the scan: 1..127, which pack to the only bytes greater than zero as signed bytes, and the
// escape units, whose high byte is 0xDC and whose low byte (in `bytes`, from low_bytes) has its
// top bit set.
ENVLIST_SCAN_STEP Mask encoded_units(V128 u, V128 w, V128 bytes)
{
    const Mask escapes = eq8(pack(u.shr16<8>(), w.shr16<8>()), V128::splat8(0xDC)).bits() & bytes.bits();
    return ascii_bytes(pack(u, w)) | escapes;
}

// Whether the unit at `q` is an escape unit.
ENVLIST_SCAN_HELPER bool escape_unit(const Unit* q)
{
    return *q - 0xDC80u < 0x80u;
}

// The vector of units that holds `p` (`p` itself the first unit of the scan, or aligned), packed
// to `o` as the low bytes of its units, with zeros: at `p` where that may be read, else from a
// copy of the aligned vector (readable_place). Returns its units from `p` that the scan takes, all
// of them where it holds no stop.
ENVLIST_SCAN_STEP unsigned encode_head(const Unit* start, const Unit* p, char* o)
{
    const V128 zero = V128::zero();
    const char* const at = reinterpret_cast<const char*>(p);
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(at - first);  // even
    const V128 aligned = V128::load_aligned(first);
    char copy[2 * width];
    low_bytes(V128::load(readable_place(at, first, aligned, eq16(aligned, zero).bits() >> skip, copy)), zero).store(o);
    const Mask taken = encoded_units(aligned, zero, low_bytes(aligned, zero)) >> (skip / 2);
    // An escape unit is not taken as the first.
    return ones_before_zero(p == start ? taken & (ascii_bytes(pack(aligned, zero)) >> (skip / 2) | ~Mask{1}) : taken);
}

// The aligned vector of units at `p`, after the first unit of the scan, packed to `o` (16 bytes
// written), again as the low bytes of its units where it holds a unit other than 1..127. Returns
// the units of it the scan takes, `units` when all.
ENVLIST_SCAN_STEP unsigned encode_vector(const Unit* start, const Unit* p, char* o)
{
    const V128 u = V128::load_aligned(p);
    const V128 bytes = pack(u, u);
    bytes.store(o);
    return all_ascii(bytes) ? static_cast<unsigned>(units) : encode_head(start, p, o);
}

// The aligned round of units at `p`, after the first unit of the scan, that holds a unit other
// than 1..127: packed again to `o` as the low bytes of its units; returns the units of it the
// scan takes, 2 * width when all.
ENVLIST_SCAN_HELPER unsigned encode_round(const Unit* p, char* o)
{
    const V128 u0 = V128::load_aligned(p);
    const V128 u1 = V128::load_aligned(p + units);
    const V128 u2 = V128::load_aligned(p + 2 * units);
    const V128 u3 = V128::load_aligned(p + 3 * units);
    const V128 a = low_bytes(u0, u1);
    const V128 b = low_bytes(u2, u3);
    a.store(o);
    b.store(o + width);
    return ones_before_zero(encoded_units(u0, u1, a), encoded_units(u2, u3, b));
}

// Units of the BMP beyond ASCII (no surrogate) to UTF-8, a vector of units of one width at a
// time: 0x80..0x7FF as two bytes, the rest as three (the block method of decode_sse2.cpp).

// The most a chunk writes: its units as three-byte characters, the two halves each written whole.
constexpr std::size_t chunk_written = 3 * V128::triples + V128::triples_written;
static_assert(chunk_written == multibyte_encode_room && units == multibyte_chunk);

// Encodes the units of one vector at `p` into `o` (room for chunk_written bytes) up to the first
// of another width than the first one's, or a surrogate; advances `o` and returns the units taken
// (none where `p` holds a surrogate).
ENVLIST_SCAN_HELPER unsigned encode_chunk(const Unit* p, char*& o)
{
    const V128 u = V128::load(p);
    if (*p < 0x800) {
        const V128 two = gt16(u, V128::splat16(0x7F)) & gt16(V128::splat16(0x800), u);
        const unsigned two_units = ones_before_zero(two.bits()) / 2;
        // Lead byte low: 0xC0 | u >> 6; continuation high: 0x80 | (u & 0x3F).
        const V128 bytes = V128::splat16(0x80C0) | u.shr16<6>() | (u & V128::splat16(0x3F)).shl16<8>();
        bytes.store(o);
        o += 2 * two_units;
        return two_units;
    }
    // 0x800..0xD7FF and 0xE000..0xFFFF, as signed 16-bit numbers: above 0x7FF, below (signed)
    // 0xD800, or between (signed) 0xDFFF and zero.
    const V128 three = gt16(u, V128::splat16(0x7FF)) | gt16(V128::splat16(0xD800), u) |
                       (gt16(u, V128::splat16(0xDFFF)) & gt16(V128::zero(), u));
    const unsigned three_units = ones_before_zero(three.bits()) / 2;
    const auto triple = [](V128 w) {
        return V128::splat32(0x8080E0) | w.shr32<12>() | (w.shl32<2>() & V128::splat32(0x3F00)) |
               (w.shl32<16>() & V128::splat32(0x3F0000));
    };
    triple(u.units_low32()).store_triples(o);
    triple(u.units_high32()).store_triples(o + 3 * V128::triples);
    o += 3 * three_units;
    return three_units;
}

}  // namespace
}  // namespace sse2

using namespace sse2;

// By aligned vectors of units as decode_ascii reads bytes. Units 1..127 pack to bytes 1..127, which
// are the only bytes greater than zero as signed bytes: NUL packs to 0, and every other unit to 0
// or to a byte with its top bit set. A pair of vectors of units makes one of bytes; a round of
// units, two, checked at once through the lesser of their bytes.
ENVLIST_SCAN const Unit* encode_ascii(const Unit* p, char*& out, const char* end)
{
    const Unit* const start = p;
    char* o = out;
    // The head and the rest of its round write no more than a round of bytes.
    if (end - o < static_cast<std::ptrdiff_t>(round)) {
        return p;
    }
    const char* const first = aligned_down(p, width);
    const unsigned head = encode_head(start, p, o);
    if (head != units - static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first) / 2) {
        out = o + head;
        return p + head;
    }
    o += head;
    p += head;
    for (; !aligned_to(p, round); p += units, o += units) {
        const unsigned taken = encode_vector(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    const Unit* const rounds_end = p + static_cast<std::size_t>(end - o) / (2 * width) * (2 * width);
    bool escapes = false;
    for (; p != rounds_end; p += 2 * width, o += 2 * width) {
        if (!escapes) {
            const V128 a = pack(V128::load_aligned(p), V128::load_aligned(p + units));
            const V128 b = pack(V128::load_aligned(p + 2 * units), V128::load_aligned(p + 3 * units));
            a.store(o);
            b.store(o + width);
            if (all_ascii(min8(a, b))) {
                continue;
            }
            // Most runs end at their first unit other than 1..127; only an escape unit there takes
            // the round again, and from then on every round is taken so at once.
            const unsigned ascii = ones_before_zero(ascii_bytes(a), ascii_bytes(b));
            if (!escape_unit(p + ascii)) {
                out = o + ascii;
                return p + ascii;
            }
            escapes = true;
        }
        const unsigned taken = encode_round(p, o);
        if (taken != 2 * width) {
            out = o + taken;
            return p + taken;
        }
    }
    for (; static_cast<std::size_t>(end - o) >= width; p += units, o += units) {
        const unsigned taken = encode_vector(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    out = o;
    return p;
}

// A chunk at a time while there is room for one and its units can be read, as long as each takes
// all the units of its vector.
ENVLIST_SCAN const Unit* encode_multibyte_sse2(const Unit* p, char*& out, const char* end)
{
    char* o = out;
    TextAhead<Unit> ahead(p);
    while (static_cast<std::size_t>(end - o) >= chunk_written && ahead.readable(p, width)) {
        const unsigned taken = encode_chunk(p, o);
        p += taken;
        if (taken != units) {
            break;
        }
    }
    out = o;
    return p;
}

// Units of the BMP in any mix of widths, with SSSE3's shuffle (above): each unit's one, two or
// three bytes are made in a 32-bit lane of their own, and the four lanes of each half vector of
// units are packed into their UTF-8 by one shuffle, from a table by the widths of the four.
namespace sse2 {
namespace {

// For each set of widths of four units (bit k: unit k takes two bytes; bit 4 + k: three; else
// one): the shuffle that packs the bytes of their lanes, and how many bytes that is.
constexpr Shuffles narrowings = [] {
    Shuffles table{};
    for (unsigned widths = 0; widths < 256; ++widths) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = (widths >> (4 + lane) & 1) != 0 ? 3 : (widths >> lane & 1) != 0 ? 2 : 1;
            for (unsigned k = 0; k < length; ++k) {
                table.places[widths][at++] = static_cast<std::uint8_t>(4 * lane + k);
            }
        }
        table.count[widths] = static_cast<std::uint8_t>(at);
        for (; at < width; ++at) {
            table.places[widths][at] = 0x80;  // a zero byte
        }
    }
    return table;
}();

// The four lanes of `lanes` packed by their `widths` and stored at `o`, 16 bytes written; advances
// `o`.
ENVLIST_SCAN_SSSE3 void store_narrowed(V128 lanes, unsigned widths, char*& o)
{
    shuffled(narrowings, widths, lanes).store(o);
    o += narrowings.count[widths];
}

// Encodes the vector of units at `p` (readable) into `o` (room for shuffle_written bytes) where
// every unit is of the BMP and no NUL or surrogate; returns whether it was, and writes nothing
// where not.
ENVLIST_SCAN_SSSE3 bool encode_narrowed(const Unit* p, char*& o)
{
    const V128 u = V128::load(p);
    const V128 zero = V128::zero();
    const V128 top = u & V128::splat16(0xF800);
    if ((eq16(u, zero) | eq16(top, V128::splat16(0xD800))).any()) {
        return false;  // a NUL or a surrogate
    }
    const V128 ascii = eq16(u & V128::splat16(0xFF80), zero);  // below 0x80
    const V128 short_unit = eq16(top, zero);                    // below 0x800: one or two bytes
    // Each unit's bytes as two units: `first`, its first byte low and its second high, then its
    // third byte in `last` (read only for three bytes): the six low bits under 10, the six above
    // them under 10, the lead's bits under 110 or 1110.
    const V128 last = (u & V128::splat16(0x3F)) | V128::splat16(0x80);
    const V128 above = u.shr16<6>();
    const V128 middle = (above & V128::splat16(0x3F)) | V128::splat16(0x80);
    const V128 first3 = u.shr16<12>() | V128::splat16(0xE0) | middle.shl16<8>();
    const V128 first2 = above | V128::splat16(0xC0) | last.shl16<8>();
    const V128 first = select(short_unit, select(ascii, u, first2), first3);
    // Bits 0..7: the units of two bytes; bits 8..15: the units of one or two.
    const auto widths = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(andnot(ascii, short_unit).v, short_unit.v)));
    const unsigned two = widths & 0xFF;
    const unsigned three = ~widths >> 8 & 0xFF;
    store_narrowed(pairs_low(first, last), (two & 0x0F) | (three & 0x0F) << 4, o);
    store_narrowed(pairs_high(first, last), two >> 4 | (three & 0xF0), o);
    return true;
}

}  // namespace
}  // namespace sse2

// A vector at a time while there is room for what it may write, it can be read and all its units
// can be encoded so; the rest as encode_multibyte_sse2 does.
[[gnu::target("ssse3")]] ENVLIST_SCAN const Unit* encode_multibyte_ssse3(const Unit* p, char*& out, const char* end)
{
    char* o = out;
    TextAhead<Unit> ahead(p);
    while (static_cast<std::size_t>(end - o) >= shuffle_written && ahead.readable(p, width) && encode_narrowed(p, o)) {
        p += units;
    }
    out = o;
    return encode_multibyte_sse2(p, out, end);
}

}  // namespace text

// ---- lstrlenW's scan: the NUL of 16-bit text.

namespace text {
namespace sse2 {
namespace {

// How many of the lowest bits of the masks of two vectors, `low` then `high`, are clear before the
// first set one: 2 * width when none is.
ENVLIST_SCAN_HELPER unsigned zeros_before_one(Mask low, Mask high)
{
    const std::uint64_t set = pair(low, high);
    return set == 0 ? static_cast<unsigned>(2 * width) : static_cast<unsigned>(__builtin_ctzll(set));
}

// The bytes before the first NUL unit of the aligned round at `p`, which holds one.
ENVLIST_SCAN_STEP unsigned nul_in_round(const char* p)
{
    const V128 zero = V128::zero();
    const unsigned low = zeros_before_one(eq16(V128::load(p), zero).bits(), eq16(V128::load(p + width), zero).bits());
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  zeros_before_one(eq16(V128::load(p + 2 * width), zero).bits(),
                                                   eq16(V128::load(p + 3 * width), zero).bits());
}

}  // namespace
}  // namespace sse2

using namespace sse2;

// The first vector is read aligned with its bytes before the start shifted off its mask, the rest
// of its round a vector at a time, then a round at a time, checked at once through the least of
// its units.
ENVLIST_SCAN std::size_t wide_length(const Unit* text)
{
    const char* const start = reinterpret_cast<const char*>(text);
    const char* p = aligned_down(text, width);
    const V128 zero = V128::zero();
    const Mask head = eq16(V128::load_aligned(p), zero).bits() >> (start - p);
    if (head != 0) {
        return static_cast<std::size_t>(__builtin_ctz(head)) / 2;
    }
    for (p += width; !aligned_to(p, round); p += width) {
        const Mask nul = eq16(V128::load_aligned(p), zero).bits();
        if (nul != 0) {
            return static_cast<std::size_t>(p - start + __builtin_ctz(nul)) / 2;
        }
    }
    for (;; p += round) {
        const V128 least = minu16(minu16(minu16(V128::load_aligned(p), V128::load_aligned(p + width)), V128::load_aligned(p + 2 * width)),
                                  V128::load_aligned(p + 3 * width));
        if (eq16(least, zero).any()) {
            return static_cast<std::size_t>(p - start + nul_in_round(p)) / 2;
        }
    }
}

}  // namespace text
