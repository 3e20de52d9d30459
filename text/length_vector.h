// The vector form of the length scan: the NUL of 16-bit text, for lstrlenW. Written once over `V`
// (scan_common.h says how it is compiled); its rule is scalar::wide_length in scan.cpp.
// (No include guard: included once a width.)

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
