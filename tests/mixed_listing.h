// A long listing of mixed text that every build of envlist must write alike: environment entries
// of ASCII, two-, three- and four-byte characters, line feeds and lone surrogates, made from a
// fixed seed by a generator of its own, and the bytes envlist must write for them, made by the
// tests' reference encoder (reference.h).
//
// The entries are 16-bit code units of either kind: char16_t on Linux, wchar_t on Windows. No
// lone surrogate among them is in U+DC80..U+DCFF, which the Linux build reads as an escaped byte;
// every lone surrogate here is written as U+FFFD by every build.
#ifndef ENVLIST_TESTS_MIXED_LISTING_H
#define ENVLIST_TESTS_MIXED_LISTING_H

#include "reference.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace mixed_listing {

template <class Unit>
using Text = std::basic_string<Unit>;

// SplitMix64: small, fixed, and the same on every compiler and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A number in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high)
    {
        return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
    }

private:
    std::uint64_t state_;
};

inline constexpr std::uint64_t default_seed = 0x656E766C69737421ULL;

// Characters at the edges of each UTF-8 length and around the surrogates.
inline constexpr char32_t edge_characters[] = {
    0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF,
    0x10000, 0x1F600, 0xFFFFF, 0x100000, 0x10FFFF,
};

template <class Unit>
void append_unit(Text<Unit>& text, std::uint32_t unit)
{
    text.push_back(static_cast<Unit>(unit));
}

// The UTF-16 form of one character.
template <class Unit>
void append_character(Text<Unit>& text, char32_t code)
{
    if (code < 0x10000) {
        append_unit(text, code);
    } else {
        const std::uint32_t offset = code - 0x10000;
        append_unit(text, 0xD800 + (offset >> 10));
        append_unit(text, 0xDC00 + (offset & 0x3FF));
    }
}

template <class Unit>
std::uint32_t unit_at(const Text<Unit>& text, std::size_t at)
{
    return static_cast<std::uint16_t>(text[at]);
}

inline bool is_high(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Appends one random piece: a character of some width, a control character, or a lone
// surrogate. A lone low surrogate is never put just after a high one (it would pair with it):
// a lone high one is put there instead. A lone high surrogate may end an entry, so that the
// entry's NUL follows it.
template <class Unit>
void append_piece(Text<Unit>& text, Random& random)
{
    const std::uint32_t kind = random.between(0, 99);
    const bool after_high = !text.empty() && is_high(unit_at(text, text.size() - 1));
    if (kind < 30) {
        append_unit(text, random.between(0x20, 0x7E));  // printable ASCII, '%' among it
    } else if (kind < 32) {
        static constexpr char controls[] = {'\n', '\t', '\r', '\x1B', '\x7F', '\x01'};
        const auto last = static_cast<std::uint32_t>(sizeof controls - 1);
        append_unit(text, static_cast<unsigned char>(controls[random.between(0, last)]));
    } else if (kind < 47) {
        append_character(text, random.between(0x80, 0x7FF));
    } else if (kind < 65) {
        const std::uint32_t code = random.between(0x800, 0xFFFF - 0x800);
        append_character(text, code < 0xD800 ? code : code + 0x800);  // no surrogate
    } else if (kind < 85) {
        append_character(text, random.between(0x10000, 0x10FFFF));
    } else if (kind < 88) {
        const auto last = static_cast<std::uint32_t>(std::size(edge_characters) - 1);
        append_character(text, edge_characters[random.between(0, last)]);
    } else if (kind < 92 || after_high) {
        append_unit(text, random.between(0xD800, 0xDBFF));  // lone high (unless a low follows)
    } else if (kind < 96) {
        append_unit(text, random.between(0xDC00, 0xDC7F));
    } else {
        append_unit(text, random.between(0xDD00, 0xDFFF));
    }
}

// The entries: "M<i>=" and a value of 0 to 400 units; every 150th value is 20000 to 30000 units
// long. Every entry differs from every other (by its name), so no system has a reason to drop or
// merge one.
template <class Unit>
std::vector<Text<Unit>> entries(std::size_t count = 1500, std::uint64_t seed = default_seed)
{
    static_assert(sizeof(Unit) == 2, "16-bit code units");
    Random random(seed);
    std::vector<Text<Unit>> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Text<Unit> entry;
        append_unit(entry, 'M');
        for (const char digit : std::to_string(i)) {
            append_unit(entry, static_cast<unsigned char>(digit));
        }
        append_unit(entry, '=');
        const std::size_t length =
            i % 150 == 149 ? random.between(20000, 30000) : random.between(0, 400);
        const std::size_t end = entry.size() + length;
        while (entry.size() < end) {
            append_piece(entry, random);
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// The lines envlist writes for `list`: each entry, then `line_end` (expected_listing.h puts the
// listing's other lines around them).
template <class Unit>
std::string entry_lines(const std::vector<Text<Unit>>& list, std::string_view line_end)
{
    std::string bytes;
    for (const Text<Unit>& entry : list) {
        bytes += reference::encode(std::basic_string_view<Unit>(entry), false, line_end);
        bytes += line_end;
    }
    return bytes;
}

}  // namespace mixed_listing

#endif
