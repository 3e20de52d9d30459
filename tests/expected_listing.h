// What envlist writes after a listing, for every test that checks one, on both platforms: the
// success line, an empty line, each entry on a line of its own, the release line (README.md,
// Output). A listing is built in the string type the test compares (bytes as std::string, the
// routine's 16-bit text as std::u16string or std::wstring), with the line end the build writes:
// "\n" on Linux, "\r\n" for envlist.exe.
//
//   expected_listing::of(entries)              the listing of entries written as they stand
//   expected_listing::of(entries, "\r\n")      the same, every line ended by CR LF
//   expected_listing::around(lines, "\r\n")    the listing around entries' lines written otherwise
//                                              (as UTF-8 by the reference encoder, say)
//   expected_listing::head<String>(), tail<String>()   the lines before and after the entries
#ifndef ENVLIST_TESTS_EXPECTED_LISTING_H
#define ENVLIST_TESTS_EXPECTED_LISTING_H

#include <string>
#include <string_view>
#include <vector>

namespace expected_listing {

// The three lines around the entries, without their line ends: the first, an empty one, the last.
inline constexpr std::string_view success_line = "GetEnvironmentStrings() is OK!";
inline constexpr std::string_view empty_line = "";
inline constexpr std::string_view release_line =
    "FreeEnvironmentStrings() - a block of environment strings was freed!";

// The other lines envlist writes begin so, then the error code: the only line where the block
// was not obtained (the code signed), and the last line where it was not released (unsigned).
inline constexpr std::string_view acquisition_failed = "GetEnvironmentStrings() failed! Error ";
inline constexpr std::string_view release_failed = "FreeEnvironmentStrings() failed, error ";

// ASCII text as a String of any code unit.
template <class String>
String text(std::string_view ascii)
{
    return String(ascii.begin(), ascii.end());
}

// The success line and the empty line after it.
template <class String = std::string>
String head(std::string_view line_end = "\n")
{
    return text<String>(success_line) + text<String>(line_end) + text<String>(empty_line) + text<String>(line_end);
}

// The release line, the last one.
template <class String = std::string>
String tail(std::string_view line_end = "\n")
{
    return text<String>(release_line) + text<String>(line_end);
}

// Each entry as it stands, then `line_end`.
template <class String = std::string>
String lines(const std::vector<String>& entries, std::string_view line_end = "\n")
{
    String all;
    for (const String& entry : entries) {
        all += entry;
        all += text<String>(line_end);
    }
    return all;
}

// The whole listing around the entries' lines `entry_lines`, as they are written.
template <class String>
String around(const String& entry_lines, std::string_view line_end = "\n")
{
    return head<String>(line_end) + entry_lines + tail<String>(line_end);
}

// The whole listing of `entries`, each written as it stands.
template <class String = std::string>
String of(const std::vector<String>& entries, std::string_view line_end = "\n")
{
    return around(lines(entries, line_end), line_end);
}

}  // namespace expected_listing

#endif
