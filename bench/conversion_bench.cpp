// The layer's two conversions and the walk's length scan, in bytes of input per second, beside
// memcpy of the same bytes in the same run.
#include "../winapi/layer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string text_of(int kind, std::size_t size)
{
    std::mt19937 random(11);
    std::string s;
    while (s.size() < size) {
        if (kind == 0) {
            s += static_cast<char>('a' + random() % 26);
        } else if (kind == 1) {
            const char* pieces[] = {"abc", "/usr/bin:", "\xC3\xA9", "\xD0\x9F", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
            s += pieces[random() % 6];
        } else {
            s += random() % 8 == 0 ? static_cast<char>(0x80 + random() % 0x80) : static_cast<char>('a' + random() % 26);
        }
    }
    s.resize(size);
    return s;
}

const char* const kind_names[] = {"ascii", "mixed", "invalid"};

void Decode(benchmark::State& state)
{
    const std::string bytes = text_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<WCHAR> units(bytes.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(winapi::decode_utf8(bytes.data(), bytes.size(), units.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kind_names[state.range(0)]);
}

void Encode(benchmark::State& state)
{
    const std::string bytes = text_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<WCHAR> units(bytes.size() + 1 + winapi::block_tail, 0);
    winapi::decode_utf8(bytes.data(), bytes.size(), units.data());
    std::vector<char> out(1 << 16);
    for (auto _ : state) {
        const WCHAR* p = units.data();
        while (*p != 0) {
            benchmark::DoNotOptimize(text::encode_utf16<text::linux_form>(p, out.data(), out.size()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kind_names[state.range(0)]);
}

void Length(benchmark::State& state)
{
    std::vector<WCHAR> units(static_cast<std::size_t>(state.range(1)) + 1 + winapi::block_tail, 0);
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

void sizes(benchmark::internal::Benchmark* b, bool kinds)
{
    for (int kind = 0; kind < (kinds ? 3 : 1); ++kind) {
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
