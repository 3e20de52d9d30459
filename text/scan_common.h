// What the vector scans share: the vector width and round, the attributes of scan code, and the
// masks and stops of the ASCII scans. The scans themselves are written once over a vector type
// `V` (vector.h), a family to a file: length_vector.h (the NUL of 16-bit text), decode_vectors.h
// (bytes to 16-bit text), encode_vectors.h (16-bit text to UTF-8). vector_scans.h gathers them,
// and scan.cpp includes it once a width, inside a namespace that names V: V128 for the SSE2
// forms, V256, in code compiled for AVX2, for the AVX2 forms. Each scan does what it can with
// vectors and leaves the rest to its rule in namespace `scalar` (beside the family's scalar code:
// decode.cpp, encode.cpp, scan.cpp for the length), which finishes the job exactly as it would
// have done alone.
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

// Where the vector at `p` can be read, as readable_at says: `p` itself, or else its place in
// `copy` (2 * width bytes), made two copies of `aligned`, the aligned vector at `first` that
// holds `p` (what lies past `aligned` in it is then of no use to the caller).
ENVLIST_SCAN inline const char* readable_place(const char* p, const char* first, V aligned, Mask nul, char* copy)
{
    if (readable_at(first, nul)) {
        return p;
    }
    aligned.store(copy);
    aligned.store(copy + width);
    return copy + (p - first);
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
