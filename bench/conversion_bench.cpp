// The layer's two conversions and lstrlenW's wide_length, in bytes of input per second, beside
// memcpy of the same bytes in the same run.
#include "decode.h"
#include "../linux/layer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The kinds of text: ASCII; two-byte characters (Cyrillic and accented Latin); three-byte ones
// (CJK); a mix of two- and three-byte characters in runs of a few words each, with spaces; the
// environment's usual mix of ASCII with characters of every width; and ASCII with one byte in
// eight no UTF-8.
enum Kind { ascii, two_byte, three_byte, mixed, everyday, invalid, kinds };
const char* const kind_names[] = {"ascii", "two-byte", "three-byte", "two- and three-byte", "ascii with some of every width", "invalid"};

// `size` bytes of text of `kind`, after a name, as an environment string holds it (the decoder
// hands text beyond ASCII to its vector scan where the ASCII scan of the name leaves off).
std::string text_of(int kind, std::size_t size)
{
    std::mt19937 random(11);
    std::string s = "NAME=";
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    while (s.size() < size) {
        if (kind == ascii) {
            s += static_cast<char>('a' + random() % 26);
        } else if (kind == two_byte) {
            const char* pieces[] = {"\xD0\x9F", "\xD1\x80", "\xD0\xB8", "\xC3\xA9", "\xD0\xB2"};
            s += pieces[pick(5)];
        } else if (kind == three_byte) {
            const char* pieces[] = {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE8\xAA\x9E", "\xE2\x82\xAC"};
            s += pieces[pick(4)];
        } else if (kind == mixed) {
            // A word of 3 to 12 characters of one width, then a space.
            const std::size_t length = 3 + pick(10);
            const bool wide = random() % 2 == 0;
            for (std::size_t i = 0; i < length; ++i) {
                s += wide ? "\xE6\x97\xA5" : "\xD0\x9F";
            }
            s += ' ';
        } else if (kind == everyday) {
            const char* pieces[] = {"abc", "/usr/bin:", "\xC3\xA9", "\xD0\x9F", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
            s += pieces[pick(6)];
        } else {
            s += random() % 8 == 0 ? static_cast<char>(0x80 + random() % 0x80) : static_cast<char>('a' + random() % 26);
        }
    }
    // Cut at a character's start, so that the text stays valid where it was.
    while (s.size() > size && (static_cast<unsigned char>(s[size]) & 0xC0) == 0x80 && kind != invalid) {
        --size;
    }
    s.resize(size);
    return s;
}

void Decode(benchmark::State& state)
{
    const std::string bytes = text_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    // Room to spare after the string, as every string of a block but the last has.
    std::vector<WCHAR> units(bytes.size() + 1 + 4096);
    for (auto _ : state) {
        // As a block is built: the string decoded up to its NUL.
        benchmark::DoNotOptimize(text::decode_string(bytes.c_str(), units.data(), units.data() + units.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(std::string(kind_names[state.range(0)]) + ", per byte of input");
}

void Encode(benchmark::State& state)
{
    const std::string bytes = text_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<WCHAR> units(bytes.size() + 1 + linux_platform::block_tail, 0);
    text::decode_string(bytes.c_str(), units.data(), units.data() + bytes.size() + 1);
    std::vector<char> out(1 << 16);
    for (auto _ : state) {
        const WCHAR* p = units.data();
        while (*p != 0) {
            benchmark::DoNotOptimize(text::encode_string<text::linux_form>(p, out.data(), out.data() + out.size()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(std::string(kind_names[state.range(0)]) + ", per byte of output");
}

void Length(benchmark::State& state)
{
    std::vector<WCHAR> units(static_cast<std::size_t>(state.range(1)) + 1 + linux_platform::block_tail, 0);
    std::fill(units.begin(), units.begin() + state.range(1), u'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::wide_length(units.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(1)));
    state.SetLabel("ascii units, per unit");
}

void Memcpy(benchmark::State& state)
{
    const std::string bytes = text_of(0, static_cast<std::size_t>(state.range(1)));
    std::vector<char> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void sizes(benchmark::internal::Benchmark* b, bool all_kinds)
{
    for (int kind = 0; kind < (all_kinds ? kinds : 1); ++kind) {
        for (int64_t size : {64, 1400, 1400 * 1000}) {
            b->Args({kind, size});
        }
    }
}

BENCHMARK(Memcpy)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(Decode)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(Encode)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(Length)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });

}  // namespace
