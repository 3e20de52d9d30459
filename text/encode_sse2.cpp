// The encoder's vector scans (scan.h), with SSE2: runs of ASCII (escaped bytes in them taken in
// passing), and units of the BMP beyond ASCII in chunks of one width.
#include "sse2.h"

namespace text {
namespace sse2 {
namespace {

constexpr std::size_t units = width / 2;  // the units of a vector

// encode_ascii writes each unit it takes as one byte: a unit 1..127 as itself, an escape unit
// U+DC80..U+DCFF as its low byte. The units of `u` then `w` as bytes, one a unit: their low bytes.
ENVLIST_SCAN_HELPER V128 low_bytes(V128 u, V128 w)
{
    const V128 low = V128::splat16(0x00FF);
    return pack(u & low, w & low);
}

// The units of `u` then `w`, one bit a unit, that encode_ascii takes where they are not the first
// of the scan: 1..127, which pack to the only bytes greater than zero as signed bytes, and the
// escape units, whose high byte is 0xDC and whose low byte (in `bytes`, from low_bytes) has its
// top bit set.
ENVLIST_SCAN_HELPER Mask encoded_units(V128 u, V128 w, V128 bytes)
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
ENVLIST_SCAN_HELPER unsigned encode_head(const Unit* start, const Unit* p, char* o)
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
ENVLIST_SCAN_HELPER unsigned encode_vector(const Unit* start, const Unit* p, char* o)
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
        const V128 a = pack(V128::load_aligned(p), V128::load_aligned(p + units));
        const V128 b = pack(V128::load_aligned(p + 2 * units), V128::load_aligned(p + 3 * units));
        a.store(o);
        b.store(o + width);
        if (!all_ascii(min8(a, b))) {
            // Most runs end at their first unit other than 1..127; only an escape unit there takes
            // the round again, and from then on every such round.
            if (!escapes) {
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
ENVLIST_SCAN const Unit* encode_multibyte(const Unit* p, char*& out, const char* end)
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

}  // namespace text
