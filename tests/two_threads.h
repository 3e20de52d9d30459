// The lines that the two-thread output tests print from each thread at once, on both platforms.
#ifndef ENVLIST_TESTS_TWO_THREADS_H
#define ENVLIST_TESTS_TWO_THREADS_H

#include "reference.h"

#include <string>
#include <string_view>

namespace two_threads {

inline constexpr int lines_each = 3000;

// Line `i` of thread `t` (0 or 1): the thread's letter and the line's number, then text of every
// width, long enough that the two threads' lines meet the output buffer's edge at every phase.
template <class Unit>
std::basic_string<Unit> line_of(int t, int i)
{
    std::basic_string<Unit> line(1, static_cast<Unit>(t == 0 ? 'A' : 'B'));
    for (char c : std::to_string(i)) {
        line += static_cast<Unit>(c);
    }
    line += static_cast<Unit>('=');
    const char16_t pieces[][2] = {{u'a', 0}, {0x00E9, 0}, {0x65E5, 0}, {0xD83D, 0xDE00}};
    for (int k = 0; k < 700 + i % 37; ++k) {
        for (char16_t unit : pieces[(k + t) % 4]) {
            if (unit != 0) {
                line += static_cast<Unit>(unit);
            }
        }
    }
    return line;
}

// What is wrong with `written` as the two threads' output, lines ended by `line_end`: empty when
// it is whole lines, each thread's in its order, none lost.
template <class Unit>
std::string fault_in(const std::string& written, std::string_view line_end)
{
    int next[2] = {0, 0};
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t end = written.find(line_end, at);
        if (end == std::string::npos) {
            return "an unfinished line at byte " + std::to_string(at);
        }
        const int t = written[at] == 'A' ? 0 : 1;
        const std::basic_string<Unit> line = next[t] < lines_each ? line_of<Unit>(t, next[t]) : std::basic_string<Unit>();
        if (next[t] == lines_each ||
            written.compare(at, end - at, reference::encode<Unit>(line, false, line_end)) != 0) {
            return "not line " + std::to_string(next[t]) + " of thread " + std::to_string(t) + " at byte " +
                   std::to_string(at);
        }
        ++next[t];
        at = end + line_end.size();
    }
    if (next[0] != lines_each || next[1] != lines_each) {
        return "lines lost: " + std::to_string(next[0]) + " and " + std::to_string(next[1]) + " arrived";
    }
    return "";
}

}  // namespace two_threads

#endif
