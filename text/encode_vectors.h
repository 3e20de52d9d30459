// The vector forms of the encoder's scans (16-bit text to UTF-8), written once over `V`
// (scan_common.h says how they are compiled). The encoder itself, their rule, is encode.cpp: the
// ASCII scan follows scalar::narrow_ascii there; the multibyte scan writes nothing that
// encode_character would write otherwise. (No include guard: included once a width.)

// Units as the bytes they stand for where narrow_ascii takes them: a unit 1..127 as itself, an
// escape unit U+DC80..U+DCFF as its low byte. The units of `u` then `w` as bytes, one a unit:
// their low bytes.
ENVLIST_SCAN inline V low_bytes(V u, V w)
{
    const V low = V::splat16(0x00FF);
    return pack(u & low, w & low);
}

// The units of `u` then `w`, one bit a unit, that narrow_ascii takes where they are not the first
// of the scan: 1..127, which pack to the only bytes greater than zero as signed bytes, and the
// escape units, whose high byte is 0xDC and whose low byte (in `bytes`, from low_bytes) has its
// top bit set.
ENVLIST_SCAN inline Mask narrowed_units(V u, V w, V bytes)
{
    const Mask escapes = eq8(pack(u.template shr16<8>(), w.template shr16<8>()), V::splat8(0xDC)).bits() & bytes.bits();
    return ascii_bytes(pack(u, w)) | escapes;
}

// Whether the unit at `q` is an escape unit.
ENVLIST_SCAN inline bool escape_unit(const Unit* q)
{
    return *q - 0xDC80u < 0x80u;
}

// narrow_ascii goes on here from the vector or round at `p` where it met an escape unit after
// the first: its units from `start` to `p` taken, their bytes before `o`, the room ending at
// `end`. As widen_to_nul_escaped: each vector or round that holds a unit other than 1..127 is
// narrowed again to the low bytes of its units.

// The vector of units that holds `p` (`p` itself the first of the scan, or aligned), narrowed
// to `o` to the low bytes of its units, packed with zeros: from `p` where that may be read, else
// from the aligned vector moved down to start at `p` through a copy on the stack (as in
// widen_to_nul). Returns its units from `p` that the scan takes, all of them where it holds no
// stop.
ENVLIST_SCAN inline unsigned narrow_head_escaped(const Unit* start, const Unit* p, char* o)
{
    const V zero = V::zero();
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first);  // even
    const V aligned = V::load_aligned(first);
    char copy[2 * width];
    const char* const at = reinterpret_cast<const char*>(p);
    low_bytes(V::load(readable_place(at, first, aligned, eq16(aligned, zero).bits() >> skip, copy)), zero).store(o);
    const Mask taken = narrowed_units(aligned, zero, low_bytes(aligned, zero)) >> (skip / 2);
    // An escape unit is no taken as the first.
    return ones_before_zero(p == start ? taken & (ascii_bytes(pack(aligned, zero)) >> (skip / 2) | ~Mask{1}) : taken);
}

// The round of units at `p`, after the first of the scan, that holds a unit other than 1..127:
// narrowed again to `o` to the low bytes of its units; returns the units of it the scan takes,
// `2 * width` when all. Read again as in ascii_run.
ENVLIST_SCAN inline unsigned narrow_round_escaped(const Unit* p, char* o)
{
    constexpr std::size_t units = width / 2;
    __asm__("" : "+r"(p));
    const V u0 = V::load_aligned(p);
    const V u1 = V::load_aligned(p + units);
    const V u2 = V::load_aligned(p + 2 * units);
    const V u3 = V::load_aligned(p + 3 * units);
    const V a = low_bytes(u0, u1);
    const V b = low_bytes(u2, u3);
    a.store(o);
    b.store(o + width);
    return ones_before_zero(narrowed_units(u0, u1, a), narrowed_units(u2, u3, b));
}

// The aligned vector of units at `p`, after the first of the scan, narrowed to `o` (width bytes
// written): to the low bytes of its units where it holds a unit other than 1..127. Returns the
// units of it the scan takes, `width / 2` when all.
ENVLIST_SCAN inline unsigned narrow_vector_escaped(const Unit* start, const Unit* p, char* o)
{
    const V u = V::load_aligned(p);
    const V bytes = pack(u, u);
    bytes.store(o);
    return all_ascii(bytes) ? static_cast<unsigned>(width / 2) : narrow_head_escaped(start, p, o);
}

ENVLIST_SCAN_ASIDE const Unit* narrow_ascii_escaped(const Unit* start, const Unit* p, char* o, char*& out, char* end)
{
    constexpr std::size_t units = width / 2;
    if (static_cast<std::size_t>(end - o) < round) {
        out = o;
        return scalar::narrow_ascii_on(start, p, out, static_cast<std::size_t>(end - o));  // near the end of the room
    }
    const char* const first = aligned_down(p, width);
    const unsigned head = narrow_head_escaped(start, p, o);
    if (head != units - static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first) / 2) {
        out = o + head;
        return p + head;
    }
    o += head;
    p += head;
    for (; !aligned_to(p, round); p += units, o += units) {
        const unsigned taken = narrow_vector_escaped(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    const Unit* const rounds_end = p + static_cast<std::size_t>(end - o) / (2 * width) * (2 * width);
    for (; p != rounds_end; p += 2 * width, o += 2 * width) {
        const V a = pack(V::load_aligned(p), V::load_aligned(p + units));
        const V b = pack(V::load_aligned(p + 2 * units), V::load_aligned(p + 3 * units));
        a.store(o);
        b.store(o + width);
        if (!all_ascii(min8(a, b))) {
            const unsigned taken = narrow_round_escaped(p, o);
            if (taken != 2 * width) {
                out = o + taken;
                return p + taken;
            }
        }
    }
    for (; static_cast<std::size_t>(end - o) >= width; p += units, o += units) {
        const unsigned taken = narrow_vector_escaped(start, p, o);
        if (taken != units) {
            out = o + taken;
            return p + taken;
        }
    }
    out = o;
    return scalar::narrow_ascii_on(start, p, out, static_cast<std::size_t>(end - o));
}

// Narrows the aligned vector of units at `p` to `o`, as bytes packed with themselves (width
// bytes written); returns its units 1..127 before the first other unit, `width / 2` when all
// are.
ENVLIST_SCAN inline unsigned narrow_vector(const Unit* p, char* o)
{
    const V units = V::load_aligned(p);
    const V bytes = pack(units, units);
    bytes.store(o);
    const V ascii = gt8(bytes, V::zero());
    return ascii.every() ? static_cast<unsigned>(width / 2) : ones_before_zero(ascii.bits());
}

// Units 1..127 pack to bytes 1..127, which are the only bytes greater than zero as signed bytes:
// NUL packs to 0, and every other unit to 0 or to a byte with its top bit set. A pair of vectors
// of units makes one of bytes; a vector alone, packed with zeros, half of one. Where the first
// other unit is an escape unit after the first, on through narrow_ascii_escaped.
ENVLIST_SCAN const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    constexpr std::size_t units = width / 2;  // the units of a vector
    // The head and the rest of its round write no further than this.
    static_assert(3 * units + width <= round);
    const Unit* const start = p;
    char* o = out;
    if (room < round) {
        return scalar::narrow_ascii(p, out, room);  // near the end of the room
    }
    char* const end = o + room;
    const V zero = V::zero();
    // The vector that holds `p`, as in widen_to_nul.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first);  // even
    const V aligned = V::load_aligned(first);
    const unsigned run = ones_before_zero(ascii_bytes(pack(aligned, zero)) >> (skip / 2));
    const std::size_t head_units = units - skip / 2;
    if (run < head_units) {
        if (run != 0 && escape_unit(p + run)) {
            return narrow_ascii_escaped(start, p, o, out, end);
        }
        char copy[2 * width];
        const char* const at = reinterpret_cast<const char*>(p);
        pack(V::load(readable_place(at, first, aligned, eq16(aligned, zero).bits() >> skip, copy)), zero).store(o);
        out = o + run;
        return p + run;
    }
    pack(V::load(p), zero).store(o);
    p += head_units;
    o += head_units;
    // The rest of the round that holds `p`, a vector at a time.
    for (; !aligned_to(p, round); p += units, o += units) {
        const unsigned ascii = narrow_vector(p, o);
        if (ascii != units) {
            if (escape_unit(p + ascii)) {
                return narrow_ascii_escaped(start, p, o, out, end);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    // Rounds, as many as there is room for: each narrowed, then checked at once.
    const Unit* const rounds_end = p + static_cast<std::size_t>(end - o) / (2 * width) * (2 * width);
#pragma GCC unroll 2
    for (; p != rounds_end; p += 2 * width, o += 2 * width) {
        const V a = pack(V::load_aligned(p), V::load_aligned(p + units));
        const V b = pack(V::load_aligned(p + 2 * units), V::load_aligned(p + 3 * units));
        a.store(o);
        b.store(o + width);
        if (!all_ascii(min8(a, b))) {
            const unsigned ascii = ones_before_zero(ascii_bytes(a), ascii_bytes(b));
            if (escape_unit(p + ascii)) {
                return narrow_ascii_escaped(start, p, o, out, end);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    // Near the end of the room: a vector at a time while there is room for one.
    for (; static_cast<std::size_t>(end - o) >= width; p += units, o += units) {
        const unsigned ascii = narrow_vector(p, o);
        if (ascii != units) {
            if (escape_unit(p + ascii)) {
                return narrow_ascii_escaped(start, p, o, out, end);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    out = o;
    return scalar::narrow_ascii_on(start, p, out, static_cast<std::size_t>(end - o));
}

// Units of the BMP beyond ASCII (no surrogate) to UTF-8, a vector of units of one width at a
// time: 0x80..0x7FF as two bytes, the rest as three.

// The most a block writes: its units as three-byte characters, the two halves each written whole.
inline constexpr std::size_t block_written = 3 * V::triples + V::triples_written;

// Encodes the units of one vector at `p` into `o` (room for block_written bytes) up to the first
// of another width than the first one's, or a surrogate; advances `o` and returns the units taken
// (none where `p` holds a surrogate).
ENVLIST_SCAN inline unsigned encode_block(const Unit* p, char*& o)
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

// Units of the BMP in any mix of widths to UTF-8, sixteen at a time, where the vector has a byte
// shuffle (AVX2), after the same paper: each unit is made its one, two or three bytes in a 32-bit
// lane of its own, and a shuffle by the widths of a half's four units (shapes.h) packs them. A
// step takes the units before the first NUL, line feed (which a form may write otherwise) or
// surrogate among its sixteen.

inline constexpr std::size_t mixed_bytes = 12 + 12 + 12 + 16;  // the most a step writes

struct Eight {
    unsigned twos;    // a bit for each unit of two bytes or more
    unsigned threes;  // a bit for each unit of three bytes
};

// Encodes the eight units at `p` into `o` (room for 12 + 16 bytes) and advances `o` past the
// first `taken` of them.
template <class W>
ENVLIST_SCAN inline Eight encode_eight(const Unit* p, char*& o, unsigned taken)
{
    const W u = W::load_units_as_lanes(p);
    const W two = gt32(u, W::splat32(0x7F));
    const W three = gt32(u, W::splat32(0x7FF));
    // Two bytes: 0xC0 | u >> 6, then 0x80 | (u & 0x3F). Three: 0xE0 | u >> 12, then
    // 0x80 | (u >> 6 & 0x3F), then 0x80 | (u & 0x3F). The first byte lowest.
    const W two_form = W::splat32(0x80C0) | u.template shr32<6>() | (u & W::splat32(0x3F)).template shl32<8>();
    const W three_form = W::splat32(0x8080E0) | u.template shr32<12>() |
                         (u.template shl32<2>() & W::splat32(0x3F00)) | (u.template shl32<16>() & W::splat32(0x3F0000));
    const W forms = select(three, three_form, select(two, two_form, u));
    const unsigned twos = two.lane_bits();
    const unsigned threes = three.lane_bits();
    const auto& shuffles = shapes::encode_tables.shuffles;
    const W packed = shuffle_halves(forms, W::load_halves(shuffles[(twos & 0xF) | (threes & 0xF) << 4].data(),
                                                          shuffles[twos >> 4 | (threes & 0xF0)].data()));
    const auto low_half = static_cast<unsigned>(4 + __builtin_popcount(twos & 0xF) + __builtin_popcount(threes & 0xF));
    packed.store_low_half(o);
    packed.store_high_half(o + low_half);
    const unsigned first = (1u << taken) - 1;
    o += taken + static_cast<unsigned>(__builtin_popcount(twos & first) + __builtin_popcount(threes & first));
    return {twos, threes};
}

// What the units of a step were: all ASCII, all of one width beyond it, or else.
enum class Widths { ascii, one, mixed };

// Encodes up to sixteen units at `p` (a vector readable) into `o` (room for mixed_bytes);
// advances `o` and returns the units it took; `widths` tells what the sixteen were.
template <class W>
ENVLIST_SCAN inline unsigned encode_mixed(const Unit* p, char*& o, Widths& widths)
{
    constexpr unsigned half = 8;
    const W raw = W::load(p);
    const Mask others = (eq16(raw, W::zero()) | eq16(raw, W::splat16(u'\n')) |
                         eq16(raw & W::splat16(0xF800), W::splat16(0xD800)))
                            .bits();  // two bits a unit
    const unsigned taken = others == 0 ? 2 * half : static_cast<unsigned>(__builtin_ctz(others)) / 2;
    const Eight low = encode_eight<W>(p, o, taken < half ? taken : half);
    if (taken <= half) {
        widths = Widths::mixed;
        return taken;
    }
    const Eight high = encode_eight<W>(p + half, o, taken - half);
    const unsigned twos = low.twos | high.twos << half;
    const unsigned threes = low.threes | high.threes << half;
    widths = twos == 0 ? Widths::ascii : (twos == 0xFFFF && threes == 0) || threes == 0xFFFF ? Widths::one : Widths::mixed;
    return taken;
}

template <class W>
ENVLIST_SCAN const Unit* narrow_mixed(const Unit* p, char*& out, std::size_t room)
{
    // As widen_mixed_to_nul: aligned vectors looked at for a NUL one by one, steps in place while
    // their units are readable, then over a copy of the aligned vector that holds the NUL.
    constexpr std::size_t step_units = width / sizeof(Unit);
    char* o = out;
    const W zero = W::zero();
    const char* checked = aligned_down(p, width);  // the next aligned vector to look for a NUL in
    bool nul = (eq16(W::load_aligned(checked), zero).bits() >> (reinterpret_cast<const char*>(p) - checked)) != 0;
    checked += width;
    Widths widths = Widths::mixed;
    bool blocks = false;  // whether the last step's units had one width: then blocks are tried
    for (;;) {
        if (room < (mixed_bytes > block_written ? mixed_bytes : block_written)) {
            out = o;
            return p;
        }
        const char* const at = reinterpret_cast<const char*>(p);
        while (!nul && at + width > checked + width) {
            nul = eq16(W::load_aligned(checked), zero).bits() != 0;
            checked += width;
        }
        if (at + width > (nul ? checked : checked + width)) {
            break;
        }
        char* const before = o;
        if (blocks) {
            // Units of one width: the block method takes a vector at once while they last.
            const unsigned taken = encode_block(p, o);
            room -= static_cast<std::size_t>(o - before);
            p += taken;
            blocks = taken == step_units;
            continue;
        }
        const unsigned taken = encode_mixed<W>(p, o, widths);
        room -= static_cast<std::size_t>(o - before);
        p += taken;
        // Short of sixteen: a unit the step does not take. Sixteen of ASCII: a run of ASCII,
        // perhaps, which the caller's ASCII scan takes faster.
        if (taken != step_units || widths == Widths::ascii) {
            out = o;
            return p;
        }
        blocks = widths == Widths::one;
    }
    // Here the aligned vector before `checked` holds the NUL, and `p` lies in it.
    alignas(32) char copy[2 * width] = {};
    W::load_aligned(checked - width).store(copy);
    const char* const base = checked - width;
    const Unit* q = reinterpret_cast<const Unit*>(copy + (reinterpret_cast<const char*>(p) - base));
    const Unit* const from = q;
    if (room >= mixed_bytes && reinterpret_cast<const char*>(q) + width <= copy + sizeof copy) {
        q += encode_mixed<W>(q, o, widths);  // the NUL stops it
    }
    out = o;
    return p + (q - from);
}

// Units of the BMP beyond ASCII to UTF-8: with AVX2 in any mix of widths, with SSE2 by blocks of
// one width. A vector is read at `p` only where the aligned vector that holds `p` has no NUL at
// or after it: then the next one is there to be read.
ENVLIST_SCAN const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    if constexpr (V::byte_shuffle) {
        return narrow_mixed<V>(p, out, room);
    }
    char* o = out;
    const V zero = V::zero();
    while (room >= block_written) {
        const unsigned first = *p;
        if (first < 0x80) {
            // A unit of ASCII between words, other than NUL and the line feed (which a form may
            // write otherwise), followed by one beyond ASCII: taken in passing.
            if (first - 1u < 0x7Fu && first != u'\n' && p[1] >= 0x80) {
                *o++ = static_cast<char>(first);
                ++p;
                --room;
                continue;
            }
            break;
        }
        const char* const at = reinterpret_cast<const char*>(p);
        const char* const q = aligned_down(at, width);
        if ((eq16(V::load_aligned(q), zero).bits() >> (at - q)) != 0) {
            break;
        }
        char* const before = o;
        const unsigned taken = encode_block(p, o);
        if (taken == 0) {
            break;  // a surrogate
        }
        p += taken;
        room -= static_cast<std::size_t>(o - before);
    }
    out = o;
    return p;
}
