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
    // The vector that holds `p`, moved down to start at `p` through a copy on the stack; what
    // follows it in the copy is zero, so the run ends there at the latest.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(p - first);
    alignas(32) char copy[2 * width] = {};
    V::load_aligned(first).store(copy);
    const V head = V::load(copy + skip);
    head.store_widened(o);
    const unsigned run = ones_before_zero(ascii_bytes(head));
    if (run < width - skip) {
        out = o + run;
        return p + run;
    }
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
    // The vector that holds `p`, moved down to start at `p` through a copy on the stack, with
    // zeros after it.
    const char* const first = aligned_down(p, width);
    const auto skip = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - first);  // even
    alignas(32) char copy[2 * width] = {};
    V::load_aligned(first).store(copy);
    const V head = pack(V::load(copy + skip), zero);
    head.store(o);
    const unsigned run = ones_before_zero(ascii_bytes(head));
    const std::size_t head_units = units - skip / 2;
    if (run < head_units) {
        out = o + run;
        return p + run;
    }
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

#undef ENVLIST_SCAN
