// The vector forms of the encoder's scans (scan.h), written once over a vector type V (vector.h);
// their rules are beside the encoder in encode.cpp. Included by sse2.cpp (SSE2) and avx2.cpp
// (AVX2), each compiling it for its own processor.
#ifndef ENVLIST_TEXT_ENCODE_VECTOR_H
#define ENVLIST_TEXT_ENCODE_VECTOR_H

#include "scan.h"
#include "vector.h"

namespace text::vectors {
namespace {

// narrow_ascii writes each unit it takes as one byte: a unit 1..127 as itself, an escape unit
// U+DC80..U+DCFF as its low byte. The units of `u` then `w` as bytes, one a unit: their low bytes.
template <class V>
ENVLIST_SCAN V low_bytes(V u, V w)
{
    const V low = V::splat16(0x00FF);
    return pack(u & low, w & low);
}

// The units of `u` then `w`, one bit a unit, that narrow_ascii takes where they are not the first
// of the scan: 1..127, which pack to the only bytes greater than zero as signed bytes, and the
// escape units, whose high byte is 0xDC and whose low byte (in `bytes`, from low_bytes) has its
// top bit set.
template <class V>
ENVLIST_SCAN Mask narrowed_units(V u, V w, V bytes)
{
    const Mask escapes = eq8(pack(u.template shr16<8>(), w.template shr16<8>()), V::splat8(0xDC)).bits() & bytes.bits();
    return ascii_bytes(pack(u, w)) | escapes;
}

// Whether the unit at `q` is an escape unit.
ENVLIST_SCAN bool escape_unit(const Unit* q)
{
    return *q - 0xDC80u < 0x80u;
}

// The vector of units that holds `p` (`p` itself the first unit of the scan, or aligned),
// narrowed to `o` to the low bytes of its units, packed with zeros: at `p` where that may be read,
// else from a copy of the aligned vector (readable_place). Returns its units from `p` that the
// scan takes, all of them where it holds no stop.
template <class V>
ENVLIST_SCAN unsigned narrow_head(const Unit* start, const Unit* p, char* o)
{
    const V zero = V::zero();
    const char* const at = reinterpret_cast<const char*>(p);
    const char* const first = aligned_down(p, V::bytes);
    const auto skip = static_cast<std::size_t>(at - first);  // even
    const V aligned = V::load_aligned(first);
    char copy[2 * V::bytes];
    low_bytes(V::load(readable_place(at, first, aligned, eq16(aligned, zero).bits() >> skip, copy)), zero).store(o);
    const Mask taken = narrowed_units(aligned, zero, low_bytes(aligned, zero)) >> (skip / 2);
    // An escape unit is not taken as the first.
    return ones_before_zero(p == start ? taken & (ascii_bytes(pack(aligned, zero)) >> (skip / 2) | ~Mask{1}) : taken);
}

// The aligned vector of units at `p`, after the first unit of the scan, narrowed to `o` (V::bytes
// bytes written), again to the low bytes of its units where it holds a unit other than 1..127.
// Returns the units of it the scan takes, V::bytes / 2 when all.
template <class V>
ENVLIST_SCAN unsigned narrow_vector(const Unit* start, const Unit* p, char* o)
{
    const V u = V::load_aligned(p);
    const V bytes = pack(u, u);
    bytes.store(o);
    return all_ascii(bytes) ? static_cast<unsigned>(V::bytes / 2) : narrow_head<V>(start, p, o);
}

// The aligned round of units at `p`, after the first unit of the scan, that holds a unit other
// than 1..127: narrowed again to `o` to the low bytes of its units; returns the units of it the
// scan takes, 2 * V::bytes when all. (Read again, as widen_round.)
template <class V>
ENVLIST_SCAN unsigned narrow_round(const Unit* p, char* o)
{
    constexpr std::size_t units = V::bytes / 2;
    __asm__("" : "+r"(p));
    const V u0 = V::load_aligned(p);
    const V u1 = V::load_aligned(p + units);
    const V u2 = V::load_aligned(p + 2 * units);
    const V u3 = V::load_aligned(p + 3 * units);
    const V a = low_bytes(u0, u1);
    const V b = low_bytes(u2, u3);
    a.store(o);
    b.store(o + V::bytes);
    return ones_before_zero<V>(narrowed_units(u0, u1, a), narrowed_units(u2, u3, b));
}

// narrow_ascii (scan.h), by aligned vectors of units as widen_ascii reads bytes. Units 1..127
// pack to bytes 1..127, which are the only bytes greater than zero as signed bytes: NUL packs to 0,
// and every other unit to 0 or to a byte with its top bit set. A pair of vectors of units makes
// one of bytes; a round of units, two, checked at once through the lesser of their bytes.
template <class V>
ENVLIST_SCAN const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    constexpr std::size_t width = V::bytes;
    constexpr std::size_t units = width / 2;  // the units of a vector
    const Unit* const start = p;
    char* o = out;
    char* const end = o + room;
    // The head and the rest of its round write no more than a round of bytes.
    if (room < round_of<V>) {
        return narrow_ascii_rule(start, p, out, room);
    }
    const char* const first = aligned_down(p, width);
    const unsigned head = narrow_head<V>(start, p, o);
    if (head != units - static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first) / 2) {
        out = o + head;
        return p + head;
    }
    o += head;
    p += head;
    for (; !aligned_to(p, round_of<V>); p += units, o += units) {
        const unsigned taken = narrow_vector<V>(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    const Unit* const rounds_end = p + static_cast<std::size_t>(end - o) / (2 * width) * (2 * width);
    bool escapes = false;
#pragma GCC unroll 2
    for (; p != rounds_end; p += 2 * width, o += 2 * width) {
        const V a = pack(V::load_aligned(p), V::load_aligned(p + units));
        const V b = pack(V::load_aligned(p + 2 * units), V::load_aligned(p + 3 * units));
        a.store(o);
        b.store(o + width);
        if (!all_ascii(min8(a, b))) {
            // Most runs end at their first unit other than 1..127; only an escape unit there takes
            // the round again, and from then on every such round.
            if (!escapes) {
                const unsigned ascii = ones_before_zero<V>(ascii_bytes(a), ascii_bytes(b));
                if (!escape_unit(p + ascii)) {
                    out = o + ascii;
                    return p + ascii;
                }
                escapes = true;
            }
            const unsigned taken = narrow_round<V>(p, o);
            if (taken != 2 * width) {
                out = o + taken;
                return p + taken;
            }
        }
    }
    for (; static_cast<std::size_t>(end - o) >= width; p += units, o += units) {
        const unsigned taken = narrow_vector<V>(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    out = o;
    return narrow_ascii_rule(start, p, out, static_cast<std::size_t>(end - o));
}

// Units of the BMP beyond ASCII (no surrogate) to UTF-8, a vector of units of one width at a
// time: 0x80..0x7FF as two bytes, the rest as three (the block method of decode_vector.h).

// The most a chunk writes: its units as three-byte characters, the two halves each written whole.
template <class V>
constexpr std::size_t chunk_written = 3 * V::triples + V::triples_written;

// Encodes the units of one vector at `p` into `o` (room for chunk_written bytes) up to the first
// of another width than the first one's, or a surrogate; advances `o` and returns the units taken
// (none where `p` holds a surrogate).
template <class V>
ENVLIST_SCAN unsigned encode_chunk(const Unit* p, char*& o)
{
    const V u = V::load(p);
    if (*p < 0x800) {
        const V two = gt16(u, V::splat16(0x7F)) & gt16(V::splat16(0x800), u);
        const unsigned two_units = ones_before_zero(two.bits()) / 2;
        // Lead byte low: 0xC0 | u >> 6; continuation high: 0x80 | (u & 0x3F).
        const V bytes = V::splat16(0x80C0) | u.template shr16<6>() | (u & V::splat16(0x3F)).template shl16<8>();
        bytes.store(o);
        o += 2 * two_units;
        return two_units;
    }
    // 0x800..0xD7FF and 0xE000..0xFFFF, as signed 16-bit numbers: above 0x7FF, below (signed)
    // 0xD800, or between (signed) 0xDFFF and zero.
    const V three = gt16(u, V::splat16(0x7FF)) | gt16(V::splat16(0xD800), u) |
                    (gt16(u, V::splat16(0xDFFF)) & gt16(V::zero(), u));
    const unsigned three_units = ones_before_zero(three.bits()) / 2;
    const auto triple = [](V w) {
        return V::splat32(0x8080E0) | w.template shr32<12>() | (w.template shl32<2>() & V::splat32(0x3F00)) |
               (w.template shl32<16>() & V::splat32(0x3F0000));
    };
    triple(u.units_low32()).store_triples(o);
    triple(u.units_high32()).store_triples(o + 3 * V::triples);
    o += 3 * three_units;
    return three_units;
}

// narrow_multibyte (scan.h): a chunk at a time while there is room for one and its units can be
// read, as long as each takes all the units of its vector.
template <class V>
ENVLIST_SCAN const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    char* o = out;
    TextAhead<V, Unit> ahead(p);
    char* const end = o + room;
    while (static_cast<std::size_t>(end - o) >= chunk_written<V> && ahead.readable(p, V::bytes)) {
        const unsigned taken = encode_chunk<V>(p, o);
        p += taken;
        if (taken != V::bytes / 2) {
            break;
        }
    }
    out = o;
    return p;
}

}  // namespace
}  // namespace text::vectors

#endif
