// The tests' and fuzz targets' own UTF-8 codec, written for clarity, not speed, and apart from
// envlist's (text/): what envlist's conversions must give.
//
// decode: bytes to 16-bit text, losslessly: the longest valid UTF-8 sequence at each byte (no
// overlong form, no encoded surrogate, nothing above U+10FFFF; beyond U+FFFF a surrogate pair),
// or else the byte alone as the lone surrogate U+DC00 + byte.
// encode: 16-bit text to UTF-8: a surrogate pair as one character; with `escaped_bytes`, a lone
// U+DC80..U+DCFF as the byte it escapes; every other lone surrogate as U+FFFD; every line feed as
// `line_end`.
#ifndef ENVLIST_TESTS_REFERENCE_H
#define ENVLIST_TESTS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Where a character begins: its first byte and the units decoded before it.
struct Start {
    std::size_t byte;
    std::size_t unit;
};

// With `starts`, every character's start, and one last entry for the end.
inline std::u16string decode(std::string_view bytes, std::vector<Start>* starts = nullptr)
{
    const auto at = [&](std::size_t k) -> std::uint32_t {
        return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
    };
    const auto continues = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    std::u16string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (starts != nullptr) {
            starts->push_back({i, out.size()});
        }
        const std::uint32_t b = at(i);
        std::size_t length = 1;
        std::uint32_t code = b;
        if (b >= 0xC2 && b <= 0xDF && continues(i + 1)) {
            length = 2;
            code = (b & 0x1F) << 6 | (at(i + 1) & 0x3F);
        } else if (b >= 0xE0 && b <= 0xEF && continues(i + 1) && continues(i + 2)) {
            length = 3;
            code = (b & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
        } else if (b >= 0xF0 && b <= 0xF4 && continues(i + 1) && continues(i + 2) && continues(i + 3)) {
            length = 4;
            code = (b & 0x07) << 18 | (at(i + 1) & 0x3F) << 12 | (at(i + 2) & 0x3F) << 6 | (at(i + 3) & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool valid = length == 1 ? b < 0x80
                                       : code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out += static_cast<char16_t>(0xDC00 + b);
            i += 1;
        } else if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += length;
        } else {
            out += static_cast<char16_t>(code);
            i += length;
        }
    }
    if (starts != nullptr) {
        starts->push_back({i, out.size()});
    }
    return out;
}

// Units of either 16-bit kind: char16_t on Linux, wchar_t on Windows.
template <class Unit>
std::string encode(std::basic_string_view<Unit> text, bool escaped_bytes, std::string_view line_end)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        const std::uint32_t next = i + 1 < text.size() ? static_cast<std::uint16_t>(text[i + 1]) : 0;
        if (code == '\n') {
            out += line_end;
            continue;
        }
        if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (escaped_bytes && code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code - 0xDC00);
            continue;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // Continuation bytes from the last one back, then the lead byte.
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        static constexpr unsigned char lead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        char sequence[4];
        for (std::size_t k = length - 1; k > 0; --k) {
            sequence[k] = static_cast<char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        sequence[0] = static_cast<char>(lead[length] | code);
        out.append(sequence, length);
    }
    return out;
}

// The Linux form of envlist's output: escaped bytes as themselves, line feeds as they are.
inline std::string encode(std::u16string_view text)
{
    return encode(text, true, "\n");
}

}  // namespace reference

#endif
