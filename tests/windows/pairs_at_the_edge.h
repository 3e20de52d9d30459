// Entries that put characters beyond the BMP across the edges of envlist.exe's console buffer
// (16,384 units), after an even and after an odd number of units: output_probe.exe prints them
// and windows_run_test checks what each WriteConsoleW call was given for them.
#ifndef ENVLIST_TESTS_WIN32_PAIRS_AT_THE_EDGE_H
#define ENVLIST_TESTS_WIN32_PAIRS_AT_THE_EDGE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pairs_at_the_edge {

// 25,000 pairs (U+1F600), 50,000 units: a run across three edges of the buffer.
inline std::wstring run_of_pairs()
{
    std::wstring pairs;
    for (std::size_t i = 0; i < 25000; ++i) {
        pairs += L"\U0001F600";
    }
    return pairs;
}

// "E=", two units, then the run: the buffer's first 16,383 units end with a high surrogate.
inline std::vector<std::wstring> after_even()
{
    return {L"E=" + run_of_pairs()};
}

// "O=a", three units, then the run: the buffer's first 16,383 units end with a low surrogate, and
// the next 16,383 with a high one.
inline std::vector<std::wstring> after_odd()
{
    return {L"O=a" + run_of_pairs()};
}

}  // namespace pairs_at_the_edge

#endif
