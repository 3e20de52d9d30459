// The vector scans, written once over a vector type `V` (vector.h). scan.cpp includes this file
// once a width, inside a namespace that names V: V128 for the SSE2 forms, V256, in code compiled
// for AVX2, for the AVX2 forms. Each scan does what it can with vectors and leaves the rest to its
// rule in namespace `scalar`, which finishes the job exactly as it would have done alone.
//
// The scans over NUL-ended text read aligned vectors only. The first is the one that holds the
// start (its bytes before the start are masked off or moved out); the rest follow it, one at a
// time up to the end of the aligned round of `round` bytes that holds the start, then a round at
// a time. An aligned vector lies in one page, and a vector is only read when the text reaches into
// it or when it lies in the aligned round that holds the NUL, so no read can fault, and none goes
// past the end of that round. (No include guard: included once a width.)

constexpr std::size_t width = V::bytes;
constexpr std::size_t round = 4 * width;  // the bytes of an unrolled round
constexpr auto round_step = static_cast<std::ptrdiff_t>(round);
static_assert(round <= scan_over_read, "the over-read stays inside the zeroed tail of a block");

// The scans read whole aligned vectors past the ends of their text on purpose, so they are not
// instrumented by AddressSanitizer; a test build that checks the scans of known length, which read
// nothing past their text, instruments them (ENVLIST_CHECKED_SCANS).
// The scans' continuations for lone high bytes and escape units are out of line.
#ifdef ENVLIST_CHECKED_SCANS
#define ENVLIST_SCAN
#define ENVLIST_SCAN_ASIDE __attribute__((noinline)) static
#else
#define ENVLIST_SCAN __attribute__((no_sanitize_address))
#define ENVLIST_SCAN_ASIDE __attribute__((no_sanitize_address, noinline)) static
#endif

template <class T>
ENVLIST_SCAN inline const char* aligned_down(const T* p, std::size_t to)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<const char*>(at & ~(to - 1));
}

inline bool aligned_to(const void* p, std::size_t to)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (to - 1)) == 0;
}

// How many of the lowest bits of `mask` (a mask of one vector, no bit above `width`) are set
// before the first clear one: `width` when all are.
inline unsigned ones_before_zero(Mask mask)
{
    return static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{mask}));
}

// How many of the lowest bits of `mask` are clear before the first set one: `width` when none is.
inline unsigned zeros_before_one(Mask mask)
{
    return mask == 0 ? static_cast<unsigned>(width) : static_cast<unsigned>(__builtin_ctz(mask));
}

// The same over the masks of two vectors one after the other, `low` then `high`: `2 * width`
// when all bits are set, or none is.
inline unsigned ones_before_zero(Mask low, Mask high)
{
    constexpr std::uint64_t both = ~std::uint64_t{0} >> (64 - 2 * width);
    const std::uint64_t clear = ~(std::uint64_t{high} << width | low) & both;
    return clear == 0 ? static_cast<unsigned>(2 * width) : static_cast<unsigned>(__builtin_ctzll(clear));
}

inline unsigned zeros_before_one(Mask low, Mask high)
{
    const std::uint64_t set = std::uint64_t{high} << width | low;
    return set == 0 ? static_cast<unsigned>(2 * width) : static_cast<unsigned>(__builtin_ctzll(set));
}

// The bytes 1..127: the only ones greater than zero as signed bytes.
ENVLIST_SCAN inline Mask ascii_bytes(V v)
{
    return gt8(v, V::zero()).bits();
}

// Whether all the bytes of `v` are 1..127: none is below 1 as a signed byte. (A round is checked
// at once through the least of its bytes.)
ENVLIST_SCAN inline bool all_ascii(V v)
{
    return gt8(v, V::zero()).every();
}

// Whether the vector at `p`, unaligned, may be read, where `first` is the aligned vector that
// holds `p` and `nul` the mask of its NULs at or after `p`: the text reaches into the vector
// after `first`, or that vector lies in the round that holds the NUL.
ENVLIST_SCAN inline bool readable_at(const char* first, Mask nul)
{
    return nul == 0 || !aligned_to(first + width, round);
}

// Whether the byte at `p` is one of 0x80..0xFF.
ENVLIST_SCAN inline bool high_byte(const char* p)
{
    return static_cast<signed char>(*p) < 0;
}

// The masks of two vectors one after the other, `low` then `high`, as one.
inline std::uint64_t pair(Mask low, Mask high)
{
    return std::uint64_t{high} << width | low;
}

// Lone high bytes. A byte of 0x80..0xFF between two bytes below 0x80 is part of no valid
// sequence (no lead byte before it, no continuation byte after it), whatever else the text holds:
// the ASCII scans take it in passing as its escape, U+DC00 + byte (scan.h), which V::widen_escaped
// writes. Where a scan stops among `count` bytes (at most 64), their bytes of 0x80..0xFF the bits
// of `high`, their other stops (NULs) those of `other`: at the others, and at each high byte next
// to another high byte, or first and `high_before` (the byte before them is high, or none the
// scan took), or last and `high_after` (the byte after them is high).
inline std::uint64_t ascii_stops(std::uint64_t high, std::uint64_t other, unsigned count, bool high_before,
                                 bool high_after)
{
    return other | (high & (high << 1 | high >> 1 | std::uint64_t{high_before} | std::uint64_t{high_after} << (count - 1)));
}

// The first stop of `stops`, `none` where there is none.
inline unsigned first_stop(std::uint64_t stops, unsigned none)
{
    return stops == 0 ? none : static_cast<unsigned>(__builtin_ctzll(stops));
}

// The same over the round a, b, c, d, its NULs by halves `nul_low` and `nul_high`: where the scan
// stops in it, `round` where nowhere.
ENVLIST_SCAN inline unsigned round_stop(V a, V b, V c, V d, std::uint64_t nul_low, std::uint64_t nul_high,
                                        bool high_before, bool high_after)
{
    constexpr unsigned half = 2 * width;
    const std::uint64_t low = pair(a.bits(), b.bits());
    const std::uint64_t high = pair(c.bits(), d.bits());
    const std::uint64_t stops_low = ascii_stops(low, nul_low, half, high_before, (high & 1) != 0);
    if (stops_low != 0) {
        return static_cast<unsigned>(__builtin_ctzll(stops_low));
    }
    return half + first_stop(ascii_stops(high, nul_high, half, (low >> (half - 1)) != 0, high_after), half);
}

ENVLIST_SCAN const char* widen_ascii(const char* p, const char* end, Unit*& out)
{
    // The length is known: unaligned loads, none past `end`. A vector is widened whole all the
    // same (there is room for one unit a byte of input), then checked; one that holds a byte of
    // 0x80 or above is widened again with escapes, and only its bytes before the first stop are
    // counted. Rounds are widened, then checked at once.
    const char* const start = p;
    Unit* o = out;
    for (; static_cast<std::size_t>(end - p) >= round; p += round, o += round) {
        const V a = V::load(p);
        const V b = V::load(p + width);
        const V c = V::load(p + 2 * width);
        const V d = V::load(p + 3 * width);
        V::widen(p, o);
        V::widen(p + width, o + width);
        V::widen(p + 2 * width, o + 2 * width);
        V::widen(p + 3 * width, o + 3 * width);
        if ((a | b | c | d).bits() != 0) {
            const bool high_before = p == start || high_byte(p - 1);
            const bool high_after = p + round != end && high_byte(p + round);
            const unsigned taken = round_stop(a, b, c, d, 0, 0, high_before, high_after);
            V::widen_escaped(p, o);
            V::widen_escaped(p + width, o + width);
            V::widen_escaped(p + 2 * width, o + 2 * width);
            V::widen_escaped(p + 3 * width, o + 3 * width);
            if (taken != round) {
                out = o + taken;
                return p + taken;
            }
        }
    }
    for (; static_cast<std::size_t>(end - p) >= width; p += width, o += width) {
        V::widen(p, o);
        const Mask high = V::load(p).bits();
        if (high != 0) {
            const bool high_after = p + width != end && high_byte(p + width);
            const std::uint64_t stops = ascii_stops(high, 0, width, p == start || high_byte(p - 1), high_after);
            V::widen_escaped(p, o);
            if (stops != 0) {
                const unsigned taken = first_stop(stops, width);
                out = o + taken;
                return p + taken;
            }
        }
    }
    if (p != end && static_cast<std::size_t>(end - start) >= width) {
        // The vector that ends at `end`: its bytes before `p`, taken, are widened again to the
        // units they were widened to.
        const char* const q = end - width;
        Unit* const oq = o - (p - q);
        V::widen_escaped(q, oq);
        const unsigned taken = first_stop(ascii_stops(V::load(q).bits(), 0, width, q == start || high_byte(q - 1), false), width);
        out = oq + taken;
        return q + taken;
    }
    out = o;
    return scalar::widen_ascii_on(start, p, end, out);
}

// Whether the byte at `q`, which is no byte 1..127 and comes after a byte the scan took, is a
// lone high byte in NUL-ended text. (The byte after a high byte is at most the NUL.)
ENVLIST_SCAN inline bool lone_high_byte(const char* q)
{
    return high_byte(q) && !high_byte(q - 1) && !high_byte(q + 1);
}

// The bytes 1..127 at the start of the round at `p`, before its first other byte (which it
// holds). The round is read again: the empty asm hides that it was read before, so that the
// check of a round can take its bytes straight from memory, the loads folded into it, instead
// of keeping them for this.
ENVLIST_SCAN inline unsigned ascii_run(const char* p)
{
    __asm__("" : "+r"(p));
    const V a = V::load(p);
    const V b = V::load(p + width);
    const V c = V::load(p + 2 * width);
    const V d = V::load(p + 3 * width);
    const unsigned low = ones_before_zero(ascii_bytes(a), ascii_bytes(b));
    return low != 2 * width ? low : static_cast<unsigned>(2 * width) + ones_before_zero(ascii_bytes(c), ascii_bytes(d));
}

// widen_to_nul goes on here from the vector or round at `p` where it met a lone high byte: its
// bytes from `start` to `p` taken, their units before `o`. Each vector or round that holds a byte
// other than 1..127 is widened again with escapes, and its stops found from its masks. (Out of
// line: the loops of widen_to_nul keep their registers to themselves, and come here by a jump.)

// The vector that holds `p` (`p` itself the first byte of the scan, or aligned), widened to `o`
// with escapes: at `p` where that may be read, else the aligned vector moved down to start at
// `p` through a copy on the stack. Returns its bytes from `p` that the scan takes, all of them
// where it holds no stop. The byte after the vector is read only where it holds no NUL from `p`
// on: then the text goes on into it.
ENVLIST_SCAN inline unsigned widen_head_escaped(const char* start, const char* p, Unit* o)
{
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(p - first);
    const auto head = static_cast<unsigned>(width - skip);
    const V aligned = V::load_aligned(first);
    const Mask nul = eq8(aligned, V::zero()).bits() >> skip;
    const bool high_before = p == start || high_byte(p - 1);
    const bool high_after = nul == 0 && high_byte(first + width);
    if (readable_at(first, nul)) {
        V::widen_escaped(p, o);
    } else {
        char copy[2 * width];
        aligned.store(copy);
        aligned.store(copy + width);
        V::widen_escaped(copy + skip, o);
    }
    return first_stop(ascii_stops(aligned.bits() >> skip, nul, head, high_before, high_after), head);
}

// The round at `p`, after the first byte of the scan, that holds a byte other than 1..127:
// widened again to `o` with escapes; returns the bytes of it the scan takes, `round` when all.
// Read again as in ascii_run; the byte after the round is read only where it holds no NUL.
ENVLIST_SCAN inline unsigned widen_round_escaped(const char* p, Unit* o)
{
    __asm__("" : "+r"(p));
    const V zero = V::zero();
    const V a = V::load_aligned(p);
    const V b = V::load_aligned(p + width);
    const V c = V::load_aligned(p + 2 * width);
    const V d = V::load_aligned(p + 3 * width);
    const std::uint64_t nul_low = pair(eq8(a, zero).bits(), eq8(b, zero).bits());
    const std::uint64_t nul_high = pair(eq8(c, zero).bits(), eq8(d, zero).bits());
    const bool high_after = (nul_low | nul_high) == 0 && high_byte(p + round);
    V::widen_escaped(p, o);
    V::widen_escaped(p + width, o + width);
    V::widen_escaped(p + 2 * width, o + 2 * width);
    V::widen_escaped(p + 3 * width, o + 3 * width);
    return round_stop(a, b, c, d, nul_low, nul_high, high_byte(p - 1), high_after);
}

// The aligned vector at `p`, after the first byte of the scan, widened to `o`: with escapes where
// it holds a byte other than 1..127. Returns the bytes of it the scan takes, `width` when all.
ENVLIST_SCAN inline unsigned widen_vector_escaped(const char* start, const char* p, Unit* o)
{
    V::widen(p, o);
    return all_ascii(V::load_aligned(p)) ? static_cast<unsigned>(width) : widen_head_escaped(start, p, o);
}

ENVLIST_SCAN_ASIDE const char* widen_to_nul_escaped(const char* start, const char* p, Unit* o, Unit*& out,
                                                    const Unit* limit)
{
    if (static_cast<std::size_t>(limit - o) < round) {
        out = o;
        return scalar::widen_to_nul_on(start, p, out, limit);  // near the limit
    }
    const char* const first = aligned_down(p, width);
    const unsigned head = widen_head_escaped(start, p, o);
    if (head != width - static_cast<std::size_t>(p - first)) {
        out = o + head;
        return p + head;
    }
    o += head;
    p = first + width;
    for (; !aligned_to(p, round); p += width, o += width) {
        const unsigned taken = widen_vector_escaped(start, p, o);
        if (taken != width) {
            out = o + taken;
            return p + taken;
        }
    }
    const char* const rounds_end = p + static_cast<std::size_t>(limit - o) / round * round;
    for (; p != rounds_end; p += round, o += round) {
        V::widen(p, o);
        V::widen(p + width, o + width);
        V::widen(p + 2 * width, o + 2 * width);
        V::widen(p + 3 * width, o + 3 * width);
        const V least = min8(min8(min8(V::load_aligned(p), V::load_aligned(p + width)), V::load_aligned(p + 2 * width)),
                             V::load_aligned(p + 3 * width));
        if (!all_ascii(least)) {
            const unsigned taken = widen_round_escaped(p, o);
            if (taken != round) {
                out = o + taken;
                return p + taken;
            }
        }
    }
    for (; static_cast<std::size_t>(limit - o) >= width; p += width, o += width) {
        const unsigned taken = widen_vector_escaped(start, p, o);
        if (taken != width) {
            out = o + taken;
            return p + taken;
        }
    }
    out = o;
    return scalar::widen_to_nul_on(start, p, out, limit);
}

// Widens the aligned vector at `p` whole to `o`; returns its bytes 1..127 before the first
// other byte, `width` when all are.
ENVLIST_SCAN inline unsigned widen_vector(const char* p, Unit* o)
{
    V::widen(p, o);
    const V ascii = gt8(V::load_aligned(p), V::zero());
    return ascii.every() ? static_cast<unsigned>(width) : ones_before_zero(ascii.bits());
}

// Bytes 1..127 at a time, as long as they last; where the first other byte is a lone high byte,
// on through widen_to_nul_escaped.
ENVLIST_SCAN const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    const char* const start = p;
    Unit* o = out;
    if (static_cast<std::size_t>(limit - o) < round) {
        return scalar::widen_to_nul(p, out, limit);  // near the limit
    }
    // The vector that holds `p`, read aligned, its bytes before `p` shifted off the mask. The
    // vector at `p` itself is widened where it may be read; else the aligned one is moved down
    // to start at `p` through a copy on the stack.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(p - first);
    const V aligned = V::load_aligned(first);
    const unsigned run = ones_before_zero(ascii_bytes(aligned) >> skip);
    if (run < width - skip) {
        if (run != 0 && lone_high_byte(p + run)) {
            return widen_to_nul_escaped(start, p, o, out, limit);
        }
        if (readable_at(first, eq8(aligned, V::zero()).bits() >> skip)) {
            V::widen(p, o);
        } else {
            char copy[2 * width];
            aligned.store(copy);
            aligned.store(copy + width);
            V::widen(copy + skip, o);
        }
        out = o + run;
        return p + run;
    }
    V::widen(p, o);
    o += width - skip;
    p = first + width;
    // The rest of the round that holds `p`, a vector at a time (there is room: a round of units
    // from `out`).
    for (; !aligned_to(p, round); p += width, o += width) {
        const unsigned ascii = widen_vector(p, o);
        if (ascii != width) {
            if (lone_high_byte(p + ascii)) {
                return widen_to_nul_escaped(start, p, o, out, limit);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    // Rounds, as many as there is room for: each widened, then checked at once.
    const char* const rounds_end = p + static_cast<std::size_t>(limit - o) / round * round;
#pragma GCC unroll 2
    for (; p != rounds_end; p += round, o += round) {
        V::widen(p, o);
        V::widen(p + width, o + width);
        V::widen(p + 2 * width, o + 2 * width);
        V::widen(p + 3 * width, o + 3 * width);
        const V least = min8(min8(min8(V::load_aligned(p), V::load_aligned(p + width)), V::load_aligned(p + 2 * width)),
                             V::load_aligned(p + 3 * width));
        if (!all_ascii(least)) {
            const unsigned ascii = ascii_run(p);
            if (lone_high_byte(p + ascii)) {
                return widen_to_nul_escaped(start, p, o, out, limit);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    // Near the limit: a vector at a time while there is room for one.
    for (; static_cast<std::size_t>(limit - o) >= width; p += width, o += width) {
        const unsigned ascii = widen_vector(p, o);
        if (ascii != width) {
            if (lone_high_byte(p + ascii)) {
                return widen_to_nul_escaped(start, p, o, out, limit);
            }
            out = o + ascii;
            return p + ascii;
        }
    }
    out = o;
    return scalar::widen_to_nul_on(start, p, out, limit);
}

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
    if (readable_at(first, eq16(aligned, zero).bits() >> skip)) {
        low_bytes(V::load(p), zero).store(o);
    } else {
        char copy[2 * width];
        aligned.store(copy);
        aligned.store(copy + width);
        low_bytes(V::load(copy + skip), zero).store(o);
    }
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
        if (readable_at(first, eq16(aligned, zero).bits() >> skip)) {
            pack(V::load(p), zero).store(o);
        } else {
            char copy[2 * width];
            aligned.store(copy);
            aligned.store(copy + width);
            pack(V::load(copy + skip), zero).store(o);
        }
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

// The bytes before the first NUL unit of the round at `p`, which holds one; read again as in
// ascii_run.
ENVLIST_SCAN inline unsigned nul_in_round(const char* p)
{
    __asm__("" : "+r"(p));
    const V zero = V::zero();
    const unsigned low = zeros_before_one(eq16(V::load(p), zero).bits(), eq16(V::load(p + width), zero).bits());
    return low != 2 * width ? low
                            : static_cast<unsigned>(2 * width) +
                                  zeros_before_one(eq16(V::load(p + 2 * width), zero).bits(),
                                                   eq16(V::load(p + 3 * width), zero).bits());
}

// The NUL of 16-bit text: the first vector is read aligned with its bytes before the start masked
// off, the rest of its round a vector at a time, then a round at a time, checked at once through
// the least of its units.
ENVLIST_SCAN std::size_t wide_length(const Unit* text)
{
    const char* const start = reinterpret_cast<const char*>(text);
    const char* p = aligned_down(text, width);
    const V zero = V::zero();
    const Mask head = eq16(V::load_aligned(p), zero).bits() >> (start - p);
    if (head != 0) {
        return static_cast<std::size_t>(__builtin_ctz(head)) / 2;
    }
    for (p += width; !aligned_to(p, round); p += width) {
        const Mask nul = eq16(V::load_aligned(p), zero).bits();
        if (nul != 0) {
            return static_cast<std::size_t>(p - start + __builtin_ctz(nul)) / 2;
        }
    }
    for (;; p += round) {
        const V least = minu16(minu16(minu16(V::load_aligned(p), V::load_aligned(p + width)), V::load_aligned(p + 2 * width)),
                               V::load_aligned(p + 3 * width));
        if (eq16(least, zero).any()) {
            return static_cast<std::size_t>(p - start + nul_in_round(p)) / 2;
        }
    }
}

// Characters beyond ASCII, in blocks of one width: a vector of two-byte characters, or a group of
// `V::triples` three-byte ones. This is the simplest of the block methods in Lemire and Keiser,
// "Transcoding billions of Unicode characters per second with SIMD instructions" (Software:
// Practice and Experience, 2022): where the characters of a block all have one width, their
// bytes sit at fixed places, and fixed shifts and masks convert them. Every block is validated as
// strictly as the scalar decoder validates (as in Keiser and Lemire, "Validating UTF-8 in less
// than one instruction per byte", SPE 2021, though by plain compares for the one width at hand):
// a block is taken up to its first character that is not a valid character of its width, so a
// scan stops at or before the first byte that the scalar decoder would treat otherwise.

// The bytes a block reads, by the first byte of the character that starts it: a vector of
// two-byte characters, or the groups of three-byte ones.
inline std::size_t block_read(unsigned char lead)
{
    return lead < 0xE0 ? width : V::triples_read;
}
static_assert(V::triples_read >= 3 * V::triples && V::triples_read <= width);

// Decodes one block at `p`, which has at least block_read(*p) readable bytes, into `o`, which
// has room for `width / 2` units; advances `o` and returns where it stopped (after whole
// characters), `p` itself where the character at `p` starts no block.

ENVLIST_SCAN inline const char* decode_block(const char* p, Unit*& o)
{
    if (static_cast<unsigned char>(*p) < 0xE0) {
        // Two-byte characters: as 16-bit lanes, the lead byte low (C2..DF), the continuation high.
        const V x = V::load(p);
        const V lead = x & V::splat16(0x00FF);
        const V two = gt16(lead, V::splat16(0xC1)) & gt16(V::splat16(0xE0), lead) &
                      eq16(x & V::splat16(0xC000), V::splat16(0x8000));
        const unsigned two_bytes = ones_before_zero(two.bits());  // 2 a character
        const V units = (x & V::splat16(0x1F)).template shl16<6>() | (x.template shr16<8>() & V::splat16(0x3F));
        units.store(o);
        o += two_bytes / 2;
        return p + two_bytes;
    }
    // Three-byte characters: each group in a 32-bit lane, the lead byte (E0..EF) lowest; the code
    // point must be 0x800 or above (no overlong form) and no surrogate.
    const V z = V::gather_triples(p);
    const V code = (z & V::splat32(0x0F)).template shl32<12>() | (z & V::splat32(0x3F00)).template shr32<2>() |
                   (z.template shr32<16>() & V::splat32(0x3F));
    const V three = andnot(eq32(code & V::splat32(0xF800), V::splat32(0xD800)),
                           eq32(z & V::splat32(0xC0C0F0), V::splat32(0x8080E0)) & gt32(code, V::splat32(0x7FF)));
    const unsigned three_lanes = ones_before_zero(three.bits()) / 4;
    pack32(code, V::zero()).store(o);
    o += three_lanes;
    return p + 3 * three_lanes;
}

// Characters of one to three bytes in any mix, eight at a time, where the vector has a byte
// shuffle (AVX2): the method of Lemire and Keiser for blocks of mixed widths. The places of the
// lead bytes in a half of 16 bytes pick a shape (shapes.h) that moves each of four characters
// into a 32-bit lane of its own, its last byte lowest; the shapes of the two halves read 32 bytes
// in all, the second half from where the first one's characters end. A lane holds a valid
// character exactly where its bytes, read as one number, lie in one of the ranges below (its
// continuation bytes are continuation bytes by the shape itself): the scalar decoder's own
// validation, so a step stops exactly before the first character that the scalar decoder would
// treat otherwise (an invalid or truncated sequence, a four-byte character, a NUL).

inline constexpr std::size_t mixed_read = 32;  // the bytes a decoding step reads
inline constexpr std::size_t mixed_units = 8;  // the units a step writes (all 8, whatever it takes)

// A bit for each of the 32 bytes at `p` that starts a character: all but 0x80..0xBF, which as
// signed bytes lie below -64.
template <class W>
ENVLIST_SCAN inline Mask starts_at(const char* p)
{
    return gt8(W::load(p), W::splat8(0xBF)).bits();
}

struct Taken {
    unsigned characters;  // 0..8
    unsigned bytes;
};

// Decodes up to eight characters at `p` (mixed_read readable bytes, whose starts are `starts`)
// into `o` (room for mixed_units units); advances `o`.
template <class W>
ENVLIST_SCAN inline Taken decode_mixed(const char* p, Mask starts, Unit*& o)
{
    const auto& tables = shapes::decode_tables;
    constexpr unsigned index_mask = (1u << shapes::decode_index_bits) - 1;
    const shapes::DecodeShape& a = tables.shapes[tables.shape_of[starts >> 1 & index_mask]];
    const unsigned a_bytes = a.ends[3];
    const shapes::DecodeShape& b = tables.shapes[tables.shape_of[starts >> (a_bytes + 1) & index_mask]];
    const W t = shuffle_halves(W::load_halves(p, p + a_bytes), W::load_halves(a.shuffle.data(), b.shuffle.data()));
    // The code point: the last byte's low 7 bits (a continuation byte has 6), the one before's
    // low 6 at bit 6, the lead of three bytes' low 4 at bit 12, by two multiply-adds.
    const W code = multiply_add16(multiply_add8(t & W::splat32(0x000F3F7F), W::splat16(0x4001)), W::splat32(0x10000001));
    // Each lane in the range of its length (shapes.h), and no surrogate.
    const W valid = andnot(eq32(code & W::splat32(0xF800), W::splat32(0xD800)),
                           gt32(t, W::load_halves(a.above.data(), b.above.data())) &
                               gt32(W::load_halves(a.below.data(), b.below.data()), t));
    code.store_lanes_as_units(o);
    const unsigned taken = ones_before_zero(valid.lane_bits());
    o += taken;
    if (taken == 8) {
        return {8, static_cast<unsigned>(__builtin_ctz(_pdep_u32(1u << 8, starts)))};  // the ninth start
    }
    return {taken, taken == 0 ? 0u : taken <= 4 ? a.ends[taken - 1] : a_bytes + b.ends[taken - 5]};
}

// Two steps at `p` (2 * mixed_read readable bytes; room for 2 * mixed_units units). The starts
// of all 64 bytes say where the second step and the next pair begin, so that neither waits for
// the tables. Returns the bytes taken; `on` is made false where a step stopped short, or where
// the text at `p` begins with 16 bytes of ASCII, which the caller's ASCII scans take faster.
template <class W>
ENVLIST_SCAN inline unsigned decode_mixed_pair(const char* p, Unit*& o, bool& on)
{
    const W head = W::load(p);
    if ((head.bits() & 0xFFFF) == 0) {
        on = false;
        return 0;
    }
    const std::uint64_t starts = gt8(head, W::splat8(0xBF)).bits() | std::uint64_t{starts_at<W>(p + mixed_read)} << 32;
    // Two-byte characters only, their bytes at fixed places: the block method takes a vector at
    // once. (For three-byte ones the pair of steps takes more.)
    constexpr Mask two_bytes = 0x55555555;  // a start every second byte
    if (static_cast<Mask>(starts) == two_bytes) {
        // Where the block stops short, the steps after it go on from there.
        const auto bytes = static_cast<unsigned>(decode_block(p, o) - p);
        on = bytes != 0;
        return bytes;
    }
    const Taken first = decode_mixed<W>(p, static_cast<Mask>(starts), o);
    if (first.characters != 8) {
        on = false;
        return first.bytes;
    }
    const auto eighth = static_cast<unsigned>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << 8, starts)));
    const Taken second = decode_mixed<W>(p + eighth, static_cast<Mask>(starts >> eighth), o);
    if (second.characters != 8) {
        on = false;
        return eighth + second.bytes;
    }
    return static_cast<unsigned>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << 16, starts)));
}

// Steps over a copy of the text's last bytes, from `q` in `copy` (zeros after the text stop a
// step as a NUL does), while `more(q)` holds; returns where they stopped in the copy.
template <class W, class More>
ENVLIST_SCAN inline const char* decode_mixed_copy(const char* q, Unit*& o, More more)
{
    while (more(q)) {
        const Taken step = decode_mixed<W>(q, starts_at<W>(q), o);
        q += step.bytes;
        if (step.characters != 8) {
            break;
        }
    }
    return q;
}

template <class W>
ENVLIST_SCAN const char* widen_mixed(const char* p, const char* end, Unit*& out)
{
    // In place while the steps' bytes lie inside the text: pairs, then one.
    Unit* o = out;
    bool on = true;
    while (on && static_cast<std::size_t>(end - p) >= 2 * mixed_read) {
        p += decode_mixed_pair<W>(p, o, on);
    }
    if (on && static_cast<std::size_t>(end - p) >= mixed_read) {
        const Taken step = decode_mixed<W>(p, starts_at<W>(p), o);
        p += step.bytes;
        on = step.characters == 8;
    }
    if (!on) {
        out = o;
        return p;
    }
    // The last bytes (fewer than a pair's) through a copy with room for a step's read after each
    // of them, while a step's units fit in one unit a byte of the text and its read in the copy.
    const auto left = static_cast<std::size_t>(end - p);
    alignas(32) char copy[3 * mixed_read] = {};
    if (left > 2 * mixed_read) {
        out = o;
        return p;
    }
    __builtin_memcpy(copy, p, left);
    const char* const stop = decode_mixed_copy<W>(copy, o, [&](const char* q) {
        const auto done = static_cast<std::size_t>(q - copy);
        return left - done >= mixed_units && done + mixed_read <= sizeof copy;
    });
    out = o;
    return p + (stop - copy);
}

// Whether the `bytes` from `p` can be read, NUL-ended text read by aligned vectors: the text holds
// no NUL from `p` to `checked` (aligned), and where `nul` is false none in the aligned vector
// before it either, so the one at `checked` can be read. Looks at more vectors, one at a time,
// while they hold no NUL and the bytes reach past them. (A function of its own, not a lambda,
// so that it is not instrumented either.)
template <class W>
ENVLIST_SCAN inline bool readable_ahead(const char* p, std::size_t bytes, const char*& checked, bool& nul)
{
    while (!nul && p + bytes > checked + width) {
        nul = eq8(W::load_aligned(checked), W::zero()).bits() != 0;
        checked += width;
    }
    return p + bytes <= (nul ? checked : checked + width);
}

template <class W>
ENVLIST_SCAN const char* widen_mixed_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    // The text is read by aligned vectors, each only where the one before holds no NUL; the
    // bytes before `checked`, or before the aligned vector after it where that holds no NUL, can
    // be read. Steps go in place while their bytes can be read, then over a copy of the aligned
    // vector that holds the NUL.
    Unit* o = out;
    const W zero = W::zero();
    const char* checked = aligned_down(p, width);
    bool nul = (eq8(W::load_aligned(checked), zero).bits() >> (p - checked)) != 0;
    checked += width;
    const auto room = [&](std::size_t units) { return static_cast<std::size_t>(limit - o) >= units; };
    bool on = true;
    while (on && room(2 * mixed_units) && readable_ahead<W>(p, 2 * mixed_read, checked, nul)) {
        p += decode_mixed_pair<W>(p, o, on);
    }
    while (on && room(mixed_units) && readable_ahead<W>(p, mixed_read, checked, nul)) {
        const Taken step = decode_mixed<W>(p, starts_at<W>(p), o);
        p += step.bytes;
        on = step.characters == 8;
    }
    if (!on || !room(mixed_units) || !nul) {
        out = o;
        return p;
    }
    // Here the aligned vector before `checked` holds the NUL, and `p` lies in it.
    alignas(32) char copy[2 * mixed_read] = {};
    W::load_aligned(checked - width).store(copy);
    const char* const from = copy + (p - (checked - width));
    const char* const stop = decode_mixed_copy<W>(from, o, [&](const char* q) {
        return room(mixed_units) && q + mixed_read <= copy + sizeof copy;  // the NUL stops it before
    });
    out = o;
    return p + (stop - from);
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
// Whether `p` holds an ASCII byte other than NUL followed by a byte of 0x80 or above: one the
// multibyte scans take in passing. (Where more ASCII follows, the ASCII scans do better.)
ENVLIST_SCAN inline bool lone_ascii(const char* p)
{
    return static_cast<unsigned char>(p[0] - 1) < 0x7F && static_cast<unsigned char>(p[1]) >= 0x80;
}

ENVLIST_SCAN const char* widen_multibyte(const char* p, const char* end, Unit*& out)
{
    if constexpr (V::byte_shuffle) {
        return widen_mixed<V>(p, end, out);
    }
    Unit* o = out;
    while (p != end && static_cast<std::size_t>(end - p) >= block_read(static_cast<unsigned char>(*p))) {
        const char* const next = decode_block(p, o);
        if (next != p) {
            p = next;
        } else if (lone_ascii(p)) {
            *o++ = static_cast<unsigned char>(*p++);  // a space or the like between words
        } else {
            break;
        }
    }
    out = o;
    return p;
}

// The lowest `count` bits.
inline Mask lowest(std::size_t count)
{
    return static_cast<Mask>(count >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
}

// Whether the `bytes` bytes from `p` hold no NUL: then they can be read. The aligned vectors that
// hold them are read one by one, and each only where the one before holds no NUL.
ENVLIST_SCAN inline bool no_nul_within(const char* p, std::size_t bytes)
{
    const char* q = aligned_down(p, width);
    const char* const stop = p + bytes;
    const V zero = V::zero();
    if (((eq8(V::load_aligned(q), zero).bits() >> (p - q)) & lowest(bytes)) != 0) {
        return false;
    }
    for (q += width; q < stop; q += width) {
        if ((eq8(V::load_aligned(q), zero).bits() & lowest(static_cast<std::size_t>(stop - q))) != 0) {
            return false;
        }
    }
    return true;
}

ENVLIST_SCAN const char* widen_multibyte_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    if constexpr (V::byte_shuffle) {
        return widen_mixed_to_nul<V>(p, out, limit);
    }
    Unit* o = out;
    while (static_cast<std::size_t>(limit - o) >= width / 2 &&
           no_nul_within(p, block_read(static_cast<unsigned char>(*p)))) {
        const char* const next = decode_block(p, o);
        if (next != p) {
            p = next;
        } else if (lone_ascii(p)) {
            *o++ = static_cast<unsigned char>(*p++);  // a space or the like between words
        } else {
            break;
        }
    }
    out = o;
    return p;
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

#undef ENVLIST_SCAN
#undef ENVLIST_SCAN_ASIDE
