// The vector scans, written once over a vector type `V` (vector.h). scan.cpp includes this file
// once a width, inside a namespace that names V: V128 for the SSE2 forms, V256, in code compiled
// for AVX2, for the AVX2 forms. Each scan does what it can with vectors and leaves the rest to its
// rule in namespace `scalar`, which finishes the job exactly as it would have done alone.
//
// The scans over NUL-ended text read aligned vectors only. The first is the one that holds the
// start (its bytes before the start are masked off or moved out); the rest follow it. An aligned
// vector lies in one page, and a vector is only read when the text reaches into it, so no read
// can fault, and none goes past the end of the aligned block of `round` bytes that holds the NUL.
// (No include guard: included once a width.)

constexpr std::size_t width = V::bytes;
constexpr std::size_t round = 4 * width;  // the bytes of an unrolled round
static_assert(round <= scan_over_read, "the over-read stays inside the zeroed tail of a block");

#define ENVLIST_SCAN __attribute__((no_sanitize_address))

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

// The bytes 1..127: the only ones greater than zero as signed bytes.
ENVLIST_SCAN inline Mask ascii_bytes(V v)
{
    return gt8(v, V::zero()).bits();
}

ENVLIST_SCAN const char* widen_ascii(const char* p, const char* end, Unit*& out)
{
    // The length is known: unaligned loads, none past `end`. A vector that holds a byte of 0x80 or
    // above is widened whole all the same (there is room for one unit a byte of input), and only
    // its ASCII bytes before that byte are counted.
    Unit* o = out;
    while (static_cast<std::size_t>(end - p) >= 2 * width) {
        const V a = V::load(p);
        const V b = V::load(p + width);
        a.store_widened(o);
        b.store_widened(o + width);
        const Mask high_a = a.bits();
        const Mask high_b = b.bits();
        if ((high_a | high_b) != 0) {
            const unsigned ascii = high_a != 0 ? zeros_before_one(high_a) : width + zeros_before_one(high_b);
            out = o + ascii;
            return p + ascii;
        }
        p += 2 * width;
        o += 2 * width;
    }
    if (static_cast<std::size_t>(end - p) >= width) {
        const V a = V::load(p);
        a.store_widened(o);
        const unsigned ascii = zeros_before_one(a.bits());
        if (ascii != width) {
            out = o + ascii;
            return p + ascii;
        }
        p += width;
        o += width;
    }
    out = o;
    return scalar::widen_ascii(p, end, out);
}

ENVLIST_SCAN const char* widen_to_nul(const char* p, Unit*& out, const Unit* limit)
{
    Unit* o = out;
    if (static_cast<std::size_t>(limit - o) < width) {
        return scalar::widen_to_nul(p, out, limit);
    }
    // The vector that holds `p`, read aligned, its bytes before `p` shifted off the mask. Where
    // the run goes on to its end, the text reaches into the next vector, so that the vector at
    // `p` itself can be read. Where it ends inside, the vector is moved down to start at `p`
    // through a copy on the stack.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(p - first);
    const V aligned = V::load_aligned(first);
    const unsigned run = ones_before_zero(ascii_bytes(aligned) >> skip);
    if (run < width - skip) {
        alignas(32) char copy[2 * width] = {};
        aligned.store(copy);
        V::load(copy + skip).store_widened(o);
        out = o + run;
        return p + run;
    }
    V::load(p).store_widened(o);
    o += width - skip;
    p = first + width;
    for (;;) {
        // Rounds of four vectors, checked together, where a round is aligned and there is room.
        while (aligned_to(p, round) && static_cast<std::size_t>(limit - o) >= round) {
            const V a = V::load_aligned(p);
            const V b = V::load_aligned(p + width);
            const V c = V::load_aligned(p + 2 * width);
            const V d = V::load_aligned(p + 3 * width);
            const V zero = V::zero();
            if ((gt8(a, zero) & gt8(b, zero) & gt8(c, zero) & gt8(d, zero)).bits() != V::all) {
                break;  // the round holds the end of the run: one vector at a time
            }
            a.store_widened(o);
            b.store_widened(o + width);
            c.store_widened(o + 2 * width);
            d.store_widened(o + 3 * width);
            p += round;
            o += round;
        }
        if (static_cast<std::size_t>(limit - o) < width) {
            break;
        }
        const V v = V::load_aligned(p);
        v.store_widened(o);
        const unsigned ascii = ones_before_zero(ascii_bytes(v));
        if (ascii != width) {
            out = o + ascii;
            return p + ascii;
        }
        p += width;
        o += width;
    }
    out = o;
    return scalar::widen_to_nul(p, out, limit);  // near the limit
}

// Units 1..127 pack to bytes 1..127, which are the only bytes greater than zero as signed bytes:
// NUL packs to 0, and every other unit to 0 or to a byte with its top bit set. A pair of vectors
// of units makes one of bytes; a vector alone, packed with zeros, half of one.
ENVLIST_SCAN const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    constexpr std::size_t units = width / 2;  // the units of a vector
    char* o = out;
    if (room < width) {
        return scalar::narrow_ascii(p, out, room);
    }
    const V zero = V::zero();
    // The vector that holds `p`, as in widen_to_nul.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first);  // even
    const V aligned = V::load_aligned(first);
    const unsigned run = ones_before_zero(ascii_bytes(pack(aligned, zero)) >> (skip / 2));
    const std::size_t head_units = units - skip / 2;
    if (run < head_units) {
        alignas(32) char copy[2 * width] = {};
        aligned.store(copy);
        pack(V::load(copy + skip), zero).store(o);
        out = o + run;
        return p + run;
    }
    pack(V::load(p), zero).store(o);
    p += head_units;
    o += head_units;
    room -= head_units;
    for (;;) {
        // Rounds of four vectors, checked together, where a round is aligned and there is room;
        // then a pair of vectors where a pair is aligned, or else a vector alone.
        while (aligned_to(p, round) && room >= 2 * width) {
            const V a = pack(V::load_aligned(p), V::load_aligned(p + units));
            const V b = pack(V::load_aligned(p + 2 * units), V::load_aligned(p + 3 * units));
            if ((gt8(a, zero) & gt8(b, zero)).bits() != V::all) {
                break;  // the round holds the end of the run
            }
            a.store(o);
            b.store(o + width);
            p += 4 * units;
            o += 2 * width;
            room -= 2 * width;
        }
        if (room < width) {
            break;
        }
        const bool pair = aligned_to(p, 2 * width);
        const V bytes = pack(V::load_aligned(p), pair ? V::load_aligned(p + units) : zero);
        bytes.store(o);
        const unsigned ascii = ones_before_zero(ascii_bytes(bytes));
        const std::size_t taken = pair ? 2 * units : units;
        if (ascii < taken) {
            out = o + ascii;
            return p + ascii;
        }
        p += taken;
        o += taken;
        room -= taken;
    }
    out = o;
    return scalar::narrow_ascii(p, out, room);  // near the end of the room
}

// The NUL of 16-bit text: the first vector is read aligned with its bytes before the start masked
// off, the rest aligned, a round of four at a time once a round is aligned.
ENVLIST_SCAN std::size_t wide_length(const Unit* text)
{
    const char* const start = reinterpret_cast<const char*>(text);
    const char* p = aligned_down(text, width);
    const V zero = V::zero();
    const Mask head = eq16(V::load_aligned(p), zero).bits() >> (start - p);
    if (head != 0) {
        return static_cast<std::size_t>(__builtin_ctz(head)) / 2;
    }
    p += width;
    for (;;) {
        while (aligned_to(p, round)) {
            const V a = eq16(V::load_aligned(p), zero);
            const V b = eq16(V::load_aligned(p + width), zero);
            const V c = eq16(V::load_aligned(p + 2 * width), zero);
            const V d = eq16(V::load_aligned(p + 3 * width), zero);
            if ((a | b | c | d).bits() != 0) {
                break;
            }
            p += round;
        }
        const Mask nul = eq16(V::load_aligned(p), zero).bits();
        if (nul != 0) {
            return static_cast<std::size_t>(p - start + __builtin_ctz(nul)) / 2;
        }
        p += width;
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

// Whether `p` holds an ASCII byte other than NUL followed by a byte of 0x80 or above: one the
// multibyte scans take in passing. (Where more ASCII follows, the ASCII scans do better.)
ENVLIST_SCAN inline bool lone_ascii(const char* p)
{
    return static_cast<unsigned char>(p[0] - 1) < 0x7F && static_cast<unsigned char>(p[1]) >= 0x80;
}

ENVLIST_SCAN const char* widen_multibyte(const char* p, const char* end, Unit*& out)
{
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

// Units of the BMP beyond ASCII (no surrogate) to UTF-8, a vector of units of one width at a
// time: 0x80..0x7FF as two bytes, the rest as three. A vector is read at `p` only where the
// aligned vector that holds `p` has no NUL at or after it: then the next one is there to be read.
ENVLIST_SCAN const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    char* o = out;
    const V zero = V::zero();
    // The most one vector writes: its units as three-byte characters, the two halves each
    // written whole.
    constexpr std::size_t most = 3 * V::triples + V::triples_written;
    while (room >= most) {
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
        const V u = V::load(p);
        if (first < 0x800) {
            const V two = gt16(u, V::splat16(0x7F)) & gt16(V::splat16(0x800), u);
            const unsigned two_units = ones_before_zero(two.bits()) / 2;
            // Lead byte low: 0xC0 | u >> 6; continuation high: 0x80 | (u & 0x3F).
            const V bytes = V::splat16(0x80C0) | u.template shr16<6>() | (u & V::splat16(0x3F)).template shl16<8>();
            bytes.store(o);
            p += two_units;
            o += 2 * two_units;
            room -= 2 * two_units;
            continue;
        }
        // 0x800..0xD7FF and 0xE000..0xFFFF, as signed 16-bit numbers: above 0x7FF, below
        // (signed) 0xD800, or between (signed) 0xDFFF and zero.
        const V three = gt16(u, V::splat16(0x7FF)) | gt16(V::splat16(0xD800), u) |
                        (gt16(u, V::splat16(0xDFFF)) & gt16(zero, u));
        const unsigned three_units = ones_before_zero(three.bits()) / 2;
        if (three_units == 0) {
            break;  // a surrogate
        }
        const auto triple = [](V w) {
            return V::splat32(0x8080E0) | w.template shr32<12>() | (w.template shl32<2>() & V::splat32(0x3F00)) |
                   (w.template shl32<16>() & V::splat32(0x3F0000));
        };
        triple(u.units_low32()).store_triples(o);
        triple(u.units_high32()).store_triples(o + 3 * V::triples);
        p += three_units;
        o += 3 * three_units;
        room -= 3 * three_units;
    }
    out = o;
    return p;
}

#undef ENVLIST_SCAN
