// The vector forms of the decoder's scans (bytes to 16-bit text), written once over `V`
// (scan_common.h says how they are compiled). The decoder itself, their rule, is decode.cpp: the
// ASCII scans follow scalar::widen_ascii and scalar::widen_to_nul there; the multibyte scans take
// nothing that its character decoder would decode otherwise. (No include guard: included once a
// width.)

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
    char copy[2 * width];
    V::widen_escaped(readable_place(p, first, aligned, nul, copy), o);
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
        char copy[2 * width];
        V::widen(readable_place(p, first, aligned, eq8(aligned, V::zero()).bits() >> skip, copy), o);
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
