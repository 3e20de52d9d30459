// The scans of text of known length, with AddressSanitizer watching every read they make: unlike
// the scans over NUL-ended text, which read whole aligned vectors past the NUL on purpose, these
// must read nothing outside their text and their own stack. Each text lies in a heap allocation
// of exactly its size, so a read past its end, or past a scan's own copy of its last bytes, is
// reported. Built with the scans instrumented (ENVLIST_CHECKED_SCANS), in the sanitize build only.
#include "scan_forms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using text::Unit;

// Runs every known-length scan of every form over `bytes` placed at the very end of an
// allocation of its size, into an allocation of exactly its room.
void scan_known_length(const std::string& bytes)
{
    const std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
    char* const p = exact.get() + 1;  // one byte ahead of the text: not at the allocation's start
    exact[0] = 'x';
    bytes.copy(p, bytes.size());
    for (const ScanForm& form : scan_forms()) {
        // The room the scans are given, exactly: a unit a byte of the text.
        const std::unique_ptr<Unit[]> out(new Unit[bytes.size()]);
        Unit* o = out.get();
        form.widen_multibyte(p, p + bytes.size(), o);
        o = out.get();
        form.widen_ascii(p, p + bytes.size(), o);
    }
}

// Text of every width and lone bytes that are no UTF-8, of every length up to a few pairs of
// vectors, beginning at every offset within a piece sequence: the last bytes fall at every place
// of the scans' copy.
TEST(CheckedScans, KnownLengthScansReadOnlyTheirText)
{
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "A", "\xD0\x9F", "\xE6\x97\xA5", " ", "\xFF", "\xF0\x9F\x98\x80"};
    for (std::size_t first = 0; first < std::size(pieces); ++first) {
        std::string text;
        for (std::size_t i = 0; text.size() < 200; ++i) {
            scan_known_length(text);
            text += pieces[(first + i * 3) % 7];  // one to three bytes, or a byte that is no UTF-8
            scan_known_length(text + pieces[7]);  // and a four-byte character at the end
        }
    }
}

// ASCII with a lone byte that is no UTF-8 every few bytes, of every length: the ASCII scans' rounds
// and their way on past each such byte, up to the text's end.
TEST(CheckedScans, AsciiScansWithLoneBytesReadOnlyTheirText)
{
    for (const std::size_t every : {std::size_t{2}, std::size_t{7}, std::size_t{9}, std::size_t{33}}) {
        std::string text;
        for (std::size_t i = 0; text.size() < 300; ++i) {
            text += i % every == every - 1 ? '\xE9' : static_cast<char>('a' + i % 26);
            scan_known_length(text);
        }
    }
}

// Two-byte characters, then three-byte ones, then short ASCII runs ended by a two-byte
// character: steps over the last bytes that start far into the copy of them.
TEST(CheckedScans, StepsOverTheLastBytesStayInTheirCopy)
{
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += "\xC3\xA9";
    }
    for (int i = 0; i < 8; ++i) {
        text += "\xE2\x82\xAC";
    }
    text += std::string(7, 'A') + "\xC3\xA9" + std::string(14, 'A');
    ASSERT_EQ(text.size(), 63U);
    scan_known_length(text);
}

}  // namespace
