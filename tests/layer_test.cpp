// The Linux stand-in beneath the routine: its conversions, its block handling and its output.
#include "decode.h"
#include "../linux/layer.h"
#include "../linux/output_cut.h"
#include "expected_listing.h"
#include "in_child.h"
#include "mixed_listing.h"
#include "reference.h"
#include "scan_contracts.h"
#include "encode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <sys/mman.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" char** environ;

namespace {

using Units = std::u16string;

// A string decoded as a block's strings are: up to its NUL, with room for one unit a byte.
Units decoded(const std::string& bytes)
{
    Units units(bytes.size() + 1, u'\0');
    const WCHAR* const end = text::decode_string(bytes.c_str(), units.data(), units.data() + units.size());
    units.resize(static_cast<std::size_t>(end - units.data()) - 1);
    return units;
}

std::string encoded(const Units& units)
{
    std::string bytes;
    const WCHAR* text = units.c_str();
    char buffer[7];  // little room, so that the encoder stops and resumes often
    while (*text != 0) {
        bytes.append(buffer, text::encode_string<text::linux_form>(text, buffer, buffer + sizeof buffer));
    }
    return bytes;
}

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string s;
    for (std::size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

Units repeated(const Units& piece, std::size_t times)
{
    Units s;
    for (std::size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

struct Decoding {
    const char* name;
    std::string bytes;
    Units units;
};

void PrintTo(const Decoding& row, std::ostream* out)
{
    *out << row.name;
}

class DecodingTest : public testing::TestWithParam<Decoding> {};

// Every sequence that is no UTF-8 stands alone, after ASCII, and inside runs of characters of one
// width after a name, where the blocks of the scan beyond ASCII meet them.
const std::string two_bytes = repeated("\xC3\xA9", 20);
const Units two_units = repeated(u"\u00E9", 20);
const std::string three_bytes = repeated("\xE6\x97\xA5", 20);
const Units three_units = repeated(u"\u65E5", 20);

INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodingTest,
    testing::Values(
        Decoding{"ascii", "PATH=/usr/bin:/bin", u"PATH=/usr/bin:/bin"},
        Decoding{"two_byte", "caf\xC3\xA9", u"caf\u00E9"},
        Decoding{"three_byte", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        Decoding{"four_byte_is_a_pair", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
        Decoding{"edges_of_the_ranges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                 u"\u007F\u0080\u07FF\u0800\uFFFF\U0010FFFF"},
        Decoding{"lone_continuation", "a\x80z", Units{u'a', 0xDC80, u'z'}},
        Decoding{"high_bytes", "\xFE\xFF", Units{0xDCFE, 0xDCFF}},
        Decoding{"overlong_two_byte", "\xC0\x80", Units{0xDCC0, 0xDC80}},
        Decoding{"overlong_two_byte_C1", "\xC1\xBF", Units{0xDCC1, 0xDCBF}},
        Decoding{"overlong_three_byte", "\xE0\x9F\xBF", Units{0xDCE0, 0xDC9F, 0xDCBF}},
        Decoding{"overlong_four_byte", "\xF0\x8F\xBF\xBF", Units{0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF}},
        Decoding{"encoded_high_surrogate", "\xED\xA0\x80", Units{0xDCED, 0xDCA0, 0xDC80}},
        Decoding{"encoded_low_surrogate", "\xED\xB2\x80", Units{0xDCED, 0xDCB2, 0xDC80}},
        Decoding{"above_U_10FFFF", "\xF4\x90\x80\x80", Units{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        Decoding{"lead_F5", "\xF5\x80\x80\x80", Units{0xDCF5, 0xDC80, 0xDC80, 0xDC80}},
        Decoding{"four_byte_without_its_last", "\xF0\x9F\x98\x41", Units{0xDCF0, 0xDC9F, 0xDC98, u'A'}},
        Decoding{"five_byte_form", "\xF8\x88\x80\x80\x80",
                 Units{0xDCF8, 0xDC88, 0xDC80, 0xDC80, 0xDC80}},
        Decoding{"truncated_then_ascii", "\xE2\x82" "A", Units{0xDCE2, 0xDC82, u'A'}},
        Decoding{"truncated_at_end", "A\xF0\x9F\x98", Units{u'A', 0xDCF0, 0xDC9F, 0xDC98}},
        Decoding{"C1_BF_in_a_two_byte_run", "NAME=" + two_bytes + "\xC1\xBF" + two_bytes,
                 Units(u"NAME=") + two_units + Units{0xDCC1, 0xDCBF} + two_units},
        Decoding{"C0_80_in_a_two_byte_run", "NAME=" + two_bytes + "\xC0\x80" + two_bytes,
                 Units(u"NAME=") + two_units + Units{0xDCC0, 0xDC80} + two_units},
        Decoding{"ED_B2_80_in_a_three_byte_run", "NAME=" + three_bytes + "\xED\xB2\x80" + three_bytes,
                 Units(u"NAME=") + three_units + Units{0xDCED, 0xDCB2, 0xDC80} + three_units},
        Decoding{"E0_9F_BF_in_a_three_byte_run", "NAME=" + three_bytes + "\xE0\x9F\xBF" + three_bytes,
                 Units(u"NAME=") + three_units + Units{0xDCE0, 0xDC9F, 0xDCBF} + three_units},
        Decoding{"F5_80_80_80_in_a_three_byte_run", "NAME=" + three_bytes + "\xF5\x80\x80\x80" + three_bytes,
                 Units(u"NAME=") + three_units + Units{0xDCF5, 0xDC80, 0xDC80, 0xDC80} + three_units},
        Decoding{"F0_9F_98_41_in_a_two_byte_run", "NAME=" + two_bytes + "\xF0\x9F\x98\x41" + two_bytes,
                 Units(u"NAME=") + two_units + Units{0xDCF0, 0xDC9F, 0xDC98, u'A'} + two_units},
        Decoding{"lone_high_bytes_in_a_long_run", "PATH=/usr/local/bin\xE9:/opt/b\x80in:/sbin\xFF",
                 Units(u"PATH=/usr/local/bin") + Units{0xDCE9} + u":/opt/b" + Units{0xDC80} + u"in:/sbin" +
                     Units{0xDCFF}},
        Decoding{"high_bytes_side_by_side_in_a_long_run", "abcdefghijklmnop\xFE\xFF" "qrstuvwxyz\xC3\xA9\x80" "abcdefghijklmnop",
                 Units(u"abcdefghijklmnop") + Units{0xDCFE, 0xDCFF} + u"qrstuvwxyz\u00E9" + Units{0xDC80} +
                     u"abcdefghijklmnop"}),
    [](const testing::TestParamInfo<Decoding>& param) { return std::string(param.param.name); });

TEST_P(DecodingTest, DecodesStrictlyAndEncodesBackToTheSameBytes)
{
    EXPECT_EQ(reference::decode(GetParam().bytes), GetParam().units);
    EXPECT_EQ(decoded(GetParam().bytes), GetParam().units);
    EXPECT_EQ(encoded(decoded(GetParam().bytes)), GetParam().bytes);
}

// The one definition of valid UTF-8 (decode.h) is the reference's: for every first and second byte,
// with every kind of third and fourth byte, the character there is as long as the reference
// decodes it, and the decoder itself takes it so.
TEST(Utf8, TheTableIsTheReferencesDefinitionForEveryFirstAndSecondByte)
{
    const unsigned char later[] = {0x80, 0xBF, 0x41, 0xC0};
    int differences = 0;
    for (unsigned b0 = 0x80; b0 < 256; ++b0) {
        for (unsigned b1 = 1; b1 < 256; ++b1) {  // (a NUL would end the decoder's string)
            for (const unsigned char b2 : later) {
                for (const unsigned char b3 : later) {
                    const unsigned char bytes[] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1), b2,
                                                   b3};
                    const std::string text(reinterpret_cast<const char*>(bytes), 4);
                    std::vector<reference::Start> starts;
                    reference::decode(text, &starts);
                    const std::size_t expected = starts.size() > 1 ? starts[1].byte : 4;
                    const std::size_t length = text::utf8::character_length(bytes, 4);
                    const Units units = decoded(text);
                    differences += length != expected || units != reference::decode(text) ? 1 : 0;
                }
            }
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(Conversion, RandomBytesSurviveTheRoundTrip)
{
    // Bytes drawn so that valid, truncated and invalid sequences all turn up often.
    const std::string pieces[] = {"a", "=", "%", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                  "\x80", "\xBF", "\xC0", "\xED\xA0", "\xF4\x90", "\xFF", "\xE2",
                                  "abcdefghijklmnopqrstuvwxyz0123456789"};
    std::mt19937 random(20261221);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            if (random() % 3 == 0) {
                bytes += static_cast<char>(1 + random() % 255);
            } else {
                bytes += pieces[random() % std::size(pieces)];
            }
        }
        const Units units = decoded(bytes);
        ASSERT_EQ(units, reference::decode(bytes)) << "round " << round;
        ASSERT_EQ(encoded(units), bytes) << "round " << round;
    }
}

TEST(Conversion, LoneSurrogatesThatAreNoEscapedByteBecomeTheReplacementCharacter)
{
    EXPECT_EQ(encoded(Units{0xD800, u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(encoded(Units{0xDBFF, 0xDBFF, 0xDE00}), "\xEF\xBF\xBD\xF4\x8F\xB8\x80");
    EXPECT_EQ(encoded(Units{0xDC00, 0xDC7F, 0xDD00, 0xDFFF}),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(encoded(Units{0xDC80, 0xDCFF}), "\x80\xFF");
    EXPECT_EQ(encoded(Units{0xD800}), "\xEF\xBF\xBD");
}

// Texts long enough for the vector scans: after a name, runs of every length up to a few vectors,
// with a character of each width, an invalid byte or the end placed at each offset; decoded and
// encoded back (into rooms that end inside the run), as the reference decodes and encodes them.
TEST(Conversion, RunsOfEveryLengthThenABreakGoThereAndBack)
{
    struct Piece {
        std::string bytes;
        Units units;
    };
    const Piece breaks[] = {{"", u""},
                            {"\xC3\xA9", u"\u00E9"},
                            {"\xE6\x97\xA5", u"\u65E5"},
                            {"\xF0\x9F\x98\x80", u"\U0001F600"},
                            {"\xFF", Units{0xDCFF}},
                            {"\x7F", u"\u007F"},
                            {"\x80\x81", Units{0xDC80, 0xDC81}},
                            {"\xC3", Units{0xDCC3}},
                            {"\x80" "a\x80", Units{0xDC80, u'a', 0xDC80}}};
    // Runs of ASCII, of ASCII with lone high bytes, of two-byte and of three-byte characters.
    const std::vector<Piece> run_pieces[] = {
        {},
        {{"x", u"x"}, {"y", u"y"}, {"\xFE", Units{0xDCFE}}, {"z", u"z"}, {"w", u"w"}, {"\x80", Units{0xDC80}}, {"v", u"v"},
         {"\xC0", Units{0xDCC0}}, {"u", u"u"}, {"\xBF", Units{0xDCBF}}},
        {{"\xC3\xA9", u"\u00E9"}, {"\xD0\x9F", u"\u041F"}, {"\xDF\xBF", u"\u07FF"}},
        {{"\xE6\x97\xA5", u"\u65E5"}, {"\xEF\xBF\xBF", u"\uFFFF"}, {"\xE0\xA0\x80", u"\u0800"}}};
    for (const auto& pieces : run_pieces)
    for (std::size_t run = 0; run <= 200; ++run) {
        for (const Piece& b : breaks) {
            std::string bytes = "NAME=";
            Units units = u"NAME=";
            for (std::size_t i = 0; i < run; ++i) {
                if (pieces.empty()) {
                    bytes += static_cast<char>('!' + i % 90);
                    units += static_cast<WCHAR>('!' + i % 90);
                } else {
                    bytes += pieces[i % pieces.size()].bytes;
                    units += pieces[i % pieces.size()].units;
                }
            }
            bytes += b.bytes + "tail-after-the-break";
            units += b.units + u"tail-after-the-break";
            ASSERT_EQ(units, reference::decode(bytes)) << "run " << run;
            ASSERT_EQ(decoded(bytes), units) << "run " << run;

            // Encode into a roomy buffer, and into one just large enough to end inside the run.
            std::vector<WCHAR> padded(units.begin(), units.end());
            padded.resize(units.size() + 1 + linux_platform::block_tail, 0);
            for (std::size_t room : {std::size_t{4096}, run + 4, 3 * run + 4, std::size_t{70}}) {
                std::string out;
                const WCHAR* text = padded.data();
                std::vector<char> buffer(room);
                while (*text != 0) {
                    out.append(buffer.data(), text::encode_string<text::linux_form>(text, buffer.data(), buffer.data() + buffer.size()));
                }
                ASSERT_EQ(out, bytes) << "run " << run << ", room " << room;
            }
            ASSERT_EQ(lstrlenW(padded.data()), static_cast<int>(units.size()));
        }
    }
}

// The encoder's room is a hard limit: into an allocation of exactly `room` bytes, whatever the
// character at the end of a call's room (a pair, a three-byte character, a two-byte one, a lone
// surrogate, a line feed that becomes CR LF), it writes no byte past the room and makes progress
// while the room holds a character. What it writes, resumed as often as the room makes it, is
// what one character at a time gives.
template <text::Form form>
void expect_room_kept()
{
    const Units fillers[] = {u"a", u"\u00E9", u"\u4E00", u"\n"};
    const Units specials[] = {u"\U0001F600", u"\u4E00", u"\u00E9", Units{0xD800}, Units{0xDC80}, u"\n",
                              Units{0xDBFF, 0xDC80}, Units{0xDC80, 0xDCFF}};
    std::vector<std::size_t> rooms;
    for (std::size_t room = 1; room <= 140; ++room) {
        rooms.push_back(room);
    }
    for (std::size_t room : {190u, 191u, 192u, 193u, 255u, 256u, 257u, 383u, 384u, 385u, 4095u, 4096u, 4097u}) {
        rooms.push_back(room);
    }
    for (const Units& filler : fillers) {
        for (const Units& special : specials) {
            for (std::size_t offset = 0; offset <= 70; ++offset) {
                Units units;
                for (std::size_t i = 0; i < offset; ++i) {
                    units += filler;
                }
                units += special;
                for (std::size_t i = 0; i < 70; ++i) {
                    units += filler;
                }
                std::vector<WCHAR> padded(units.begin(), units.end());
                padded.resize(units.size() + 1 + linux_platform::block_tail, 0);
                std::string whole;
                for (const WCHAR* p = padded.data(); *p != 0;) {
                    char one[text::character_room];
                    whole.append(one, text::encode_character<form>(p, one));
                }
                for (std::size_t room : rooms) {
                    std::string out;
                    const WCHAR* p = padded.data();
                    while (*p != 0) {
                        std::vector<char> exact(room);  // exactly `room` bytes: ASan sees one past it
                        const WCHAR* const before = p;
                        const std::size_t written = text::encode_string<form>(p, exact.data(), exact.data() + exact.size());
                        ASSERT_LE(written, room) << "offset " << offset << ", room " << room;
                        if (room < text::character_room) {
                            ASSERT_EQ(written, 0u);
                            break;
                        }
                        ASSERT_NE(p, before) << "no progress, offset " << offset << ", room " << room;
                        out.append(exact.data(), written);
                    }
                    if (room >= text::character_room) {
                        ASSERT_EQ(out, whole) << "offset " << offset << ", room " << room;
                    }
                }
            }
        }
    }
}

TEST(Conversion, EncoderNeverWritesPastItsRoom)
{
    expect_room_kept<text::linux_form>();
    expect_room_kept<text::windows_form>();
}

TEST(Conversion, WindowsFormWritesLoneSurrogatesAsReplacementAndLineFeedsAsCrLf)
{
    const Units units = {u'a', u'\n', 0xDC80, 0xD800, u'\n', 0xD83D, 0xDE00, 0xDCFF, 0};
    const WCHAR* p = units.data();
    char out[64];
    const std::size_t written = text::encode_string<text::windows_form>(p, out, out + sizeof out);
    EXPECT_EQ(std::string(out, written),
              "a\r\n\xEF\xBF\xBD\xEF\xBF\xBD\r\n\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Conversion, ScansStopAtThePageThatHoldsTheNul)
{
    // Text that ends at the very end of a readable page, the next page unreadable: the scans that
    // read ahead must not touch it, also when the text began a page earlier.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<char*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);
    auto* last = reinterpret_cast<WCHAR*>(pages + 2 * page) - 1;
    for (std::size_t length = 0; length < page / 2 + 300; length += length < 300 ? 1 : 7) {
        WCHAR* text = last - length;
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<WCHAR>('a' + i % 26);
        }
        *last = 0;
        ASSERT_EQ(lstrlenW(text), static_cast<int>(length));
        std::string out(length + 64, '\0');
        const WCHAR* p = text;
        ASSERT_EQ(text::encode_string<text::linux_form>(p, out.data(), out.data() + out.size()), length);
        ASSERT_EQ(p, last);

        // The same as bytes, decoded up to their NUL.
        char* bytes = pages + 2 * page - 1 - length;
        for (std::size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        bytes[length] = 0;
        char* strings[] = {bytes, nullptr};
        const linux_platform::Block block = linux_platform::build_block(strings);
        ASSERT_NE(block.units, nullptr);
        EXPECT_EQ(Units(block.units), decoded(std::string(bytes, length)));
        linux_platform::release_block(block);
    }
    munmap(pages, 3 * page);
}

// Two readable pages between two unreadable ones.
class GuardedPages {
public:
    GuardedPages()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        memory_ = static_cast<char*>(
            mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory_ == MAP_FAILED || mprotect(memory_, page_, PROT_NONE) != 0 ||
            mprotect(memory_ + 3 * page_, page_, PROT_NONE) != 0) {
            std::abort();
        }
    }
    ~GuardedPages() { munmap(memory_, 4 * page_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    char* begin() const { return memory_ + page_; }
    char* middle() const { return memory_ + 2 * page_; }
    char* end() const { return memory_ + 3 * page_; }

    // Where `bytes` bytes of text are placed: at every offset within two vectors (and a unit) of
    // the first readable byte, across the boundary between the two pages, and up to the last
    // readable byte. With `even`, only even addresses (for 16-bit text).
    std::vector<char*> places(std::size_t bytes, bool even) const
    {
        std::vector<char*> at;
        for (std::size_t shift = 0; shift < 2 * text::scan_vector + 2; shift += even ? 2 : 1) {
            at.push_back(begin() + shift);
            at.push_back(middle() - (even ? bytes / 4 * 2 : bytes / 2) - shift);
            at.push_back(end() - bytes - shift);
        }
        return at;
    }

private:
    std::size_t page_ = 0;
    char* memory_ = nullptr;
};

#if ENVLIST_VECTORS
// Fails the test where a scan broke its contract (scan_contracts.h).
#define EXPECT_CONTRACT(check, ...) ASSERT_EQ(check, "") << __VA_ARGS__

// The rooms a scan is given for a run of `run` units or bytes: none, around the floors of the
// chunks and of the ASCII scans (and twice that), around the run itself and around the run plus the
// ASCII scans' floor.
std::vector<std::size_t> rooms_around(std::size_t run)
{
    std::vector<std::size_t> rooms = {0, 1};
    for (const std::size_t floor : {text::multibyte_chunk, text::multibyte_encode_room, text::ascii_scan_room,
                                    2 * text::ascii_scan_room}) {
        rooms.insert(rooms.end(), {floor - 1, floor, floor + 1});
    }
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, text::ascii_scan_room - 1, text::ascii_scan_room,
                                    text::ascii_scan_room + 1, std::size_t{200}}) {
        rooms.push_back(run + extra);
        if (run >= extra && extra <= 1) {
            rooms.push_back(run - extra);
        }
    }
    return rooms;
}

// Runs of every length up to a few rounds, then the unit or byte that ends the run, then more
// text; at every place of GuardedPages (at every offset from a page's start, across the boundary
// between two pages, and with the NUL as the last readable byte); with every room of
// rooms_around. The runs are ASCII, or hold escape units (as bytes: high bytes), lone ones at every
// offset, pairs, one as the run's last unit, which stop the ASCII scans as any other unit or byte
// beyond ASCII does; the text after the stopper starts with one too, and is scanned from there as
// well. Both ASCII scans keep their contract, and wide_length finds the NUL.
TEST(Scans, AsciiScansKeepTheirContractAtEveryOffsetRoomAndPageEdge)
{
    const GuardedPages pages;
    const std::uint16_t stoppers[] = {0, 0x80, 0xFF, 0x100, 0x141, 0xD800, 0xDBFF, 0xDC80, 0xDCFF, 0xDD00, 0xFFFF};
    const std::uint16_t sprinkled_stoppers[] = {0, 0x80, 0xD800, 0xDCFF, 0x141};
    struct Sprinkle {
        std::size_t every;  // an escape unit at each i % every == at, none with 0
        std::size_t at;
        bool last;  // the run's last unit one too
    };
    const Sprinkle sprinkles[] = {{0, 0, false}, {7, 3, false}, {11, 5, false}, {5, 1, true}};
    constexpr std::size_t most = 4 * text::scan_round + 40;  // four rounds of bytes and a little more
    for (const Sprinkle& sprinkle : sprinkles) {
        for (const std::uint16_t stopper : sprinkle.every == 0 ? std::span<const std::uint16_t>(stoppers)
                                                                : std::span<const std::uint16_t>(sprinkled_stoppers)) {
            for (std::size_t run = 0; run <= most; run += run < 2 * text::scan_round + 12 ? 1 : 7) {
                // 16-bit text: the run, the stopper, a little more, the NUL.
                Units units;
                for (std::size_t i = 0; i < run; ++i) {
                    const bool escape = (sprinkle.every != 0 && i % sprinkle.every == sprinkle.at) ||
                                        (sprinkle.last && i + 1 == run);
                    // With every 11th at 5, pairs: at 4 and 5 both.
                    const bool pair = sprinkle.every == 11 && i % 11 == 4;
                    units += static_cast<WCHAR>(escape || pair ? 0xDC80 + (i * 5) % 128 : 1 + (i * 7) % 127);
                }
                units += static_cast<WCHAR>(stopper);
                const std::size_t after = units.size();
                units += Units{0xDC85, u'a', u'b'};
                const std::vector<std::size_t> rooms = rooms_around(run);
                const std::size_t unit_bytes = (units.size() + 1) * sizeof(WCHAR);
                for (char* place : pages.places(unit_bytes, true)) {
                    auto* text = reinterpret_cast<WCHAR*>(place);
                    std::memcpy(text, units.c_str(), unit_bytes);
                    EXPECT_CONTRACT(contracts::wide_length(text), "run " << run);
                    for (const std::size_t from : {std::size_t{0}, after}) {
                        for (const std::size_t room : rooms) {
                            EXPECT_CONTRACT(contracts::encode_ascii(text + from, room), "run " << run << " from " << from);
                        }
                    }
                }

                // Bytes: the run, the stopper's low byte, a little more, the NUL: escape units
                // as their bytes.
                std::string bytes(units.size(), '\0');
                for (std::size_t i = 0; i < units.size(); ++i) {
                    bytes[i] = static_cast<char>(units[i] & 0xFF);
                }
                for (char* place : pages.places(bytes.size() + 1, false)) {
                    std::memcpy(place, bytes.c_str(), bytes.size() + 1);
                    for (const std::size_t from : {std::size_t{0}, after}) {
                        for (const std::size_t room : rooms) {
                            EXPECT_CONTRACT(contracts::decode_ascii(place + from, room), "run " << run << " from " << from);
                        }
                    }
                }
            }
        }
    }
}

// Units with a zero byte are no NUL; wide_length sees whole units at every offset.
TEST(Scans, UnitsWithAZeroByteAreNoNul)
{
    const GuardedPages pages;
    const WCHAR pattern[] = {0x0100, 0xFF00, 0x00FF, u'a', 0x8000, 0xD800};
    for (std::size_t length = 0; length <= 300; ++length) {
        for (char* place : pages.places((length + 1) * sizeof(WCHAR), true)) {
            auto* text = reinterpret_cast<WCHAR*>(place);
            for (std::size_t i = 0; i < length; ++i) {
                text[i] = pattern[(i + length) % std::size(pattern)];
            }
            text[length] = 0;
            EXPECT_CONTRACT(contracts::wide_length(text), "length " << length);
        }
    }
}

// Runs of characters of one width beyond ASCII, and of every width below four bytes mixed with
// ASCII, of every length up to a few chunks, then what ends the run: ASCII, a character of another width, an invalid sequence that looks like one of
// the run's width (overlong, an encoded surrogate, a lead byte that leads nothing, a last byte
// that is no continuation), a truncated one, a NUL. At every place of GuardedPages, with rooms
// around the run and around a chunk, decode_multibyte keeps its contract.
TEST(Scans, MultibyteDecodingKeepsItsContractAtEveryEdge)
{
    const GuardedPages pages;
    const std::vector<std::string> runs[] = {
        {"\xC2\x80", "\xDF\xBF", "\xD0\x9F", "\xC3\xA9"},
        {"\xE0\xA0\x80", "\xEF\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80", "\xE6\x97\xA5"},
        {"\xD0\x9F", "a", "\xE6\x97\xA5", " ", "\xC3\xA9", "\xED\x9F\xBF", "\xE0\xA0\x80", "\xDF\xBF"}};
    const std::string breaks[] = {"x",           "\xC3\xA9",     "\xE6\x97\xA5", "\xE0\xA0\x80", "\xDF\xBF", "\xF0\x9F\x98\x80", "\xC0\x80",
                                  "\xC1\xBF",    "\xC2" "x",    "\xE0\x80\x80", "\xE0\x9F\xBF",     "\xED\xA0\x80",
                                  "\xED\xB2\x80", "\xE6\x97" "x", "\x80",        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                  "\xF0\x9F\x98\x41", std::string(1, '\0'), "x\xD0\x9F", " \xE6\x97\xA5x",
                                  "\n\xC3\xA9", "x\x80", "xy\xC3\xA9", "xy"};
    const std::string tails[] = {std::string(text::scan_round + 6, 't'), ""};
    constexpr std::size_t most = 6 * text::multibyte_chunk + 2;  // six chunks and a little more
    for (const auto& pieces : runs) {
        for (const std::string& end_of_run : breaks) {
            for (const std::string& tail : tails) {
                for (std::size_t count = 0; count <= most; ++count) {
                    std::string run;
                    for (std::size_t i = 0; i < count; ++i) {
                        run += pieces[(i * 3 + count) % pieces.size()];
                    }
                    const std::string bytes = run + end_of_run + tail;
                    for (char* place : pages.places(bytes.size() + 1, false)) {
                        std::memcpy(place, bytes.c_str(), bytes.size() + 1);
                        for (std::size_t room : {bytes.size(), count, count / 2, text::multibyte_chunk - 1,
                                                 text::multibyte_chunk, text::multibyte_chunk + 1}) {
                            EXPECT_CONTRACT(contracts::decode_multibyte(place, room), "count " << count);
                        }
                    }
                }
            }
        }
    }
}

// The same for encode_multibyte: runs of units of one width beyond ASCII, and of every width of
// the BMP mixed with ASCII, then what ends them.
TEST(Scans, MultibyteEncodingKeepsItsContractAtEveryEdge)
{
    const GuardedPages pages;
    const Units runs[] = {Units{0x80, 0x7FF, 0x100, 0x3A9, 0x41F}, Units{0x800, 0xFFFF, 0xD7FF, 0xE000, 0x65E5, 0xFFFD},
                          Units{0x41F, u'a', 0x65E5, u' ', 0xE9, 0xD7FF, 0x800, 0x7FF, u'\n', 0xFFFF, 0x7F, 0x80}};
    const Units breaks[] = {u"x", Units{0}, Units{0xE9}, Units{0x65E5}, Units{0x800}, Units{0x7FF}, Units{0xD800}, Units{0xDC80},
                            Units{0xDFFF}, Units{0xD83D, 0xDE00}, Units{0x7F}, Units{0xDBFF},
                            u"x\u00E9", u" \u65E5x", u"\n\u00E9", Units{u'x', 0xD800}, u"xy\u00E9", u"xy"};
    const Units tails[] = {Units(text::scan_round / 2 + 8, u't'), u""};
    constexpr std::size_t most = 8 * text::multibyte_chunk + 6;  // eight chunks and a little more
    for (const Units& pieces : runs) {
        for (const Units& end_of_run : breaks) {
            for (const Units& tail : tails) {
                for (std::size_t count = 0; count <= most; ++count) {
                    Units units;
                    for (std::size_t i = 0; i < count; ++i) {
                        units += pieces[(i * 3 + count) % pieces.size()];
                    }
                    units += end_of_run + tail;
                    const std::size_t unit_bytes = (units.size() + 1) * sizeof(WCHAR);
                    for (char* place : pages.places(unit_bytes, true)) {
                        auto* text = reinterpret_cast<WCHAR*>(place);
                        std::memcpy(text, units.c_str(), unit_bytes);
                        for (std::size_t room : {4 * units.size() + text::scan_round, 3 * count,
                                                 3 * count / 2 + text::multibyte_encode_room + 5,
                                                 text::multibyte_encode_room - 1, text::multibyte_encode_room,
                                                 text::multibyte_encode_room + 1}) {
                            EXPECT_CONTRACT(contracts::encode_multibyte(text, room), "count " << count);
                        }
                    }
                }
            }
        }
    }
}

// Text of each width whose NUL is the last readable byte before a guard page: runs of ASCII, of
// two-, three- and four-byte characters and of bytes that are no UTF-8 (and, as units, of lone
// surrogates), of every length up to a few chunks, with nothing, "x", "xy" or "xyz" after the run.
// Every scan, from every character start among the text's last bytes or units (`last`, two vectors'
// worth and more), keeps its contract with room to spare and reads nothing of the guard page
// (which would end the test), and so do the whole conversions and lstrlenW from the text's start.
TEST(Scans, NoScanReadsPastThePageThatHoldsTheNul)
{
    const GuardedPages pages;
    const std::string widths[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF"};
    const std::string afters[] = {"", "x", "xy", "xyz"};
    constexpr std::size_t most = 8 * text::multibyte_chunk + 6;  // eight chunks and a little more
    constexpr std::size_t last = 2 * text::scan_vector + 8;      // the bytes or units scanned from
    for (const std::string& piece : widths) {
        for (const std::string& after : afters) {
            for (std::size_t count = 0; count <= most; ++count) {
                const std::string bytes = repeated(piece, count) + after;
                const Units units = reference::decode(bytes);
                char* const text = pages.end() - bytes.size() - 1;
                std::memcpy(text, bytes.c_str(), bytes.size() + 1);
                std::vector<reference::Start> starts;
                reference::decode(bytes, &starts);
                for (const reference::Start& start : starts) {
                    if (start.byte + last >= bytes.size()) {
                        EXPECT_CONTRACT(contracts::decode_ascii(text + start.byte, bytes.size() + text::ascii_scan_room),
                                        piece << " " << count);
                        EXPECT_CONTRACT(contracts::decode_multibyte(text + start.byte, bytes.size()), piece << " " << count);
                    }
                }
                ASSERT_EQ(decoded(std::string(text)), units);

                Units all_units = units;
                if (piece == "\xFF") {
                    all_units = repeated(Units{0xD800}, count) + reference::decode(after);  // lone surrogates
                }
                auto* const wide = reinterpret_cast<WCHAR*>(pages.end()) - all_units.size() - 1;
                std::memcpy(wide, all_units.c_str(), (all_units.size() + 1) * sizeof(WCHAR));
                const std::size_t roomy = 4 * all_units.size() + text::ascii_scan_room;
                const std::size_t from = all_units.size() > last ? all_units.size() - last : 0;
                for (std::size_t k = from; k <= all_units.size(); ++k) {
                    EXPECT_CONTRACT(contracts::encode_ascii(wide + k, roomy), piece << " " << count);
                    EXPECT_CONTRACT(contracts::encode_multibyte(wide + k, roomy), piece << " " << count);
                    EXPECT_CONTRACT(contracts::wide_length(wide + k), piece << " " << count);
                }
                ASSERT_EQ(lstrlenW(wide), static_cast<int>(all_units.size()));
                ASSERT_EQ(encoded(Units(wide)), reference::encode(all_units));
            }
        }
    }
}
#endif

// The process's environment block, as the start-up builds it from `strings` (startup.cpp), for the
// life of a test; the one before it comes back afterwards.
class ProcessEnvironment {
public:
    explicit ProcessEnvironment(char* const* strings)
        : block_(linux_platform::build_block(strings)), replaced_(linux_platform::use_environment_block(block_))
    {
    }
    ~ProcessEnvironment()
    {
        linux_platform::use_environment_block(replaced_);
        linux_platform::release_block(block_);
    }
    ProcessEnvironment(const ProcessEnvironment&) = delete;
    ProcessEnvironment& operator=(const ProcessEnvironment&) = delete;

private:
    linux_platform::Block block_;
    linux_platform::Block replaced_;
};

// The process started with these strings as its environment (`environ` too), for the life of a
// test.
class Environment {
public:
    explicit Environment(std::vector<std::string> entries) : strings_(std::move(entries))
    {
        for (std::string& s : strings_) {
            vector_.push_back(s.data());
        }
        vector_.push_back(nullptr);
        saved_ = environ;
        environ = vector_.data();
        block_.emplace(environ);
    }
    ~Environment()
    {
        block_.reset();
        environ = saved_;
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::vector<std::string> strings_;
    std::vector<char*> vector_;
    char** saved_ = nullptr;
    std::optional<ProcessEnvironment> block_;
};

TEST(Block, HoldsTheCurrentEnvironmentInOrderClosedByAnEmptyEntry)
{
    const Environment environment({"B=2", "A=caf\xC3\xA9", "B=2", "=C:=C:\\", "NOEQ", "E="});
    WCHAR* block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    const Units expected = Units(u"B=2\0A=caf\u00E9\0B=2\0=C:=C:\\\0NOEQ\0E=\0\0", 32);
    EXPECT_EQ(Units(block, expected.size()), expected);
    EXPECT_EQ(lstrlenW(block), 3);
    EXPECT_NE(FreeEnvironmentStringsW(block), 0);
}

TEST(Block, StringsThatShareBytesOrLieFarApartAreListedWhole)
{
    // Entries that overlap in memory hold more bytes than the memory they lie in; entries far
    // apart lie in much more memory than they hold. Either way every entry comes out whole.
    static char shared[] = "LONG=\xC3\xA9\xC3\xA9-abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz";
    std::vector<char> far(48 << 20, 'x');
    far.back() = 0;
    std::memcpy(far.data() + far.size() - 8, "FAR=end", 8);
    char* overlapping[] = {shared, shared + 1, shared + 2, shared, shared + 20, nullptr};
    char* scattered[] = {shared, far.data() + far.size() - 8, nullptr};
    for (char** strings : {overlapping, scattered}) {
        const ProcessEnvironment environment(strings);
        WCHAR* block = GetEnvironmentStringsW();
        ASSERT_NE(block, nullptr);
        const WCHAR* entry = block;
        for (char** s = strings; *s != nullptr; ++s) {
            EXPECT_EQ(Units(entry), decoded(*s));
            entry += lstrlenW(entry) + 1;
        }
        EXPECT_EQ(*entry, 0);
        EXPECT_NE(FreeEnvironmentStringsW(block), 0);
    }
}

TEST(Block, EmptyEnvironmentIsOneNul)
{
    // No strings, and no vector at all (as clearenv() leaves `environ`): the block is its closing
    // empty entry alone.
    const Environment environment({});
    for (char* const* strings : {environ, static_cast<char**>(nullptr)}) {
        const ProcessEnvironment process(strings);
        WCHAR* block = GetEnvironmentStringsW();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], 0);
        EXPECT_NE(FreeEnvironmentStringsW(block), 0);
    }
}

// Where the start-up could not build the process's block (memory ran out), every
// GetEnvironmentStringsW fails with error 8, as one fails whose copy finds no memory.
TEST(Block, NoBlockOfTheProcessMeansEveryAcquisitionFails)
{
    const linux_platform::Block replaced = linux_platform::use_environment_block({});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(GetEnvironmentStringsW(), nullptr);
        EXPECT_EQ(GetLastError(), linux_platform::error_not_enough_memory);
    }
    linux_platform::use_environment_block(replaced);
}

// The block `environ` stands for now: every string but the empty ones, each with its NUL, and the
// closing empty entry.
Units expected_block()
{
    Units units;
    for (char** s = environ; s != nullptr && *s != nullptr; ++s) {
        if (**s != 0) {
            units += decoded(*s);
            units += u'\0';
        }
    }
    return units + u'\0';
}

// The two kinds of memory a block lies in: the heap, and a mapping of its own for a large block.
enum BlockMemory : std::size_t { on_heap, mapped };
constexpr BlockMemory memories[] = {on_heap, mapped};
const char* const memory_names[] = {"block on the heap", "block mapped on its own"};

// A few entries, empty strings among them, and for a mapped block an entry long enough for one.
std::vector<std::string> entries_for(BlockMemory memory)
{
    std::vector<std::string> entries = {"KEEP=1", "", "GONE=2", "WIDE=caf\xC3\xA9 \xE6\x97\xA5 \xFF", ""};
    if (memory == mapped) {
        entries.push_back("BIG=" + std::string(linux_platform::large_block, 'b'));
    }
    entries.push_back("LAST=3");
    return entries;
}

TEST(Block, EachCallHandsOutAFreshBlockOfItsOwnReleasedOnlyOnce)
{
    for (BlockMemory memory : memories) {
        SCOPED_TRACE(memory_names[memory]);
        const Environment environment(entries_for(memory));
        const Units expected = expected_block();
        WCHAR* first = GetEnvironmentStringsW();
        WCHAR* second = GetEnvironmentStringsW();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        first[0] = u'Q';
        EXPECT_EQ(Units(second, expected.size()), expected) << "writing into one block changed another";
        EXPECT_NE(FreeEnvironmentStringsW(first), 0);

        // Released already, inside a live block, never handed out: refused, nothing freed or written.
        WCHAR on_stack[4] = {u'A', u'=', 0, 0};
        for (WCHAR* wrong : {first, second + 1, on_stack}) {
            EXPECT_EQ(FreeEnvironmentStringsW(wrong), 0);
            EXPECT_EQ(GetLastError(), linux_platform::error_invalid_parameter);
        }
        EXPECT_EQ(Units(on_stack, 4), Units(u"A=\0\0", 4));
        EXPECT_EQ(Units(second, expected.size()), expected);
        EXPECT_NE(FreeEnvironmentStringsW(second), 0);
    }
    EXPECT_NE(FreeEnvironmentStringsW(nullptr), 0) << "a null block releases nothing";
}

TEST(Block, OffsetsGiveEveryStringItsEntryAndNeedRoomForAll)
{
    char a[] = "A=1", empty[] = "", b[] = "B=caf\xC3\xA9";
    char* strings[] = {a, empty, b, empty, nullptr};
    std::vector<std::size_t> offsets(4);
    const linux_platform::Block block = linux_platform::build_block(strings, offsets);
    ASSERT_NE(block.units, nullptr);
    EXPECT_EQ(Units(block.units, block.size), Units(u"A=1\0B=caf\u00E9\0\0", 12));
    const std::size_t expected[] = {0, 11, 4, 11};  // the empty strings: the closing empty entry
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(offsets[i], expected[i]) << "string " << i;
    }
    linux_platform::release_block(block);
    EXPECT_EQ(linux_platform::build_block(strings, std::span<std::size_t>(offsets.data(), 3)).units, nullptr)
        << "room for three offsets, four strings";
}

// The process's address space, in pages (the first figure of /proc/self/statm).
std::size_t address_space_pages()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) {
        pages = 0;
    }
    if (statm != nullptr) {
        std::fclose(statm);
    }
    return pages;
}

// Of the `bytes` from `base` (a mapping), the pages in memory; none where any of them is not
// mapped.
std::optional<std::size_t> resident_pages(const void* base, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_memory((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(base), bytes, in_memory.data()) != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(
        std::count_if(in_memory.begin(), in_memory.end(), [](unsigned char u) { return (u & 1) != 0; }));
}

// The huge page the blocks use is the system's own (transparent huge pages' size), or 2 MiB where
// the system does not say.
TEST(Block, TheHugePageIsTheSystemsOwn)
{
    std::size_t expected = std::size_t{2} << 20;
    if (std::FILE* size = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
        unsigned long long bytes = 0;
        if (std::fscanf(size, "%llu", &bytes) == 1 && bytes > 0) {
            expected = static_cast<std::size_t>(bytes);
        }
        std::fclose(size);
    }
    EXPECT_EQ(linux_platform::huge_page_size(), expected);
}

// Memory for a block of large_block bytes or more (and half a huge page at least) is a mapping of
// its own, from the first of its bytes on: while a block is built in it, the mapping is all the
// address space it takes (nothing of the reservation is kept before or after it), all of it
// writable, and no more than its bytes rounded up to pages and less than one huge page more, its
// part past the bytes one huge page at most (not hundreds of small ones, each a page fault of its
// own). Written as a block is built, it holds no more pages in memory than that. Released, it
// gives every page back. Smaller memory comes from the heap, exactly as asked.
TEST(Block, LargeMemoryIsAMappingOfItsOwnWithinAHugePageOfItsBytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t huge_page = linux_platform::huge_page_size();
    const std::size_t least = std::max(linux_platform::large_block, huge_page / 2);  // that is mapped
    const linux_platform::Memory small = linux_platform::allocate_memory(least - 1);
    ASSERT_NE(small.base, nullptr);
    EXPECT_FALSE(small.mapped);
    EXPECT_EQ(small.bytes, least - 1);
    linux_platform::release_memory(small);

    for (const std::size_t bytes : {least, least + 1, 3 * least / 2, 2 * least, 2 * least + page, 3 * least}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        const std::size_t pages_before = address_space_pages();
        const linux_platform::Memory memory = linux_platform::allocate_memory(bytes);
        const std::size_t pages_held = address_space_pages();
        ASSERT_NE(memory.base, nullptr);
        EXPECT_TRUE(memory.mapped);
        EXPECT_EQ(memory.bytes % page, 0u);
        EXPECT_GE(memory.bytes, bytes);
        EXPECT_LT(memory.bytes, bytes + huge_page);
        EXPECT_EQ(pages_held - pages_before, memory.bytes / page) << "pages of address space taken";
        std::memset(memory.base, 0xA5, bytes);
        const std::size_t block_pages = (bytes + page - 1) / page;
        const std::optional<std::size_t> resident = resident_pages(memory.base, memory.bytes);
        ASSERT_TRUE(resident.has_value());
        EXPECT_LE(*resident, block_pages + huge_page / page) << "pages in memory";
        static_cast<char*>(memory.base)[memory.bytes - 1] = 1;  // writable to its end
        linux_platform::release_memory(memory);
        EXPECT_EQ(pages_held - address_space_pages(), memory.bytes / page) << "pages of address space given back";
    }
}

// Memory that is written whole at once (a copy of a block) and too small for huge pages, from
// populated_block bytes on, is a mapping of its own that holds every one of its pages in memory
// when it is handed out, so writing it faults none; it is its bytes rounded up to pages, all
// writable, and released, gives every page back. Below that it comes from the heap, exactly as
// asked; from the huge pages' size on it is mapped as any other block is.
TEST(Block, MemoryWrittenWholeHasItsPagesInMemoryFromTheStart)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t least = std::max(linux_platform::large_block, linux_platform::huge_page_size() / 2);
    using linux_platform::Filling;
    const linux_platform::Memory small = linux_platform::allocate_memory(linux_platform::populated_block - 1, Filling::whole);
    ASSERT_NE(small.base, nullptr);
    EXPECT_FALSE(small.mapped);
    EXPECT_EQ(small.bytes, linux_platform::populated_block - 1);
    linux_platform::release_memory(small);

    for (const std::size_t bytes : {linux_platform::populated_block, linux_platform::populated_block + 1, least / 2 + page / 2, least - 1}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        const std::size_t pages_before = address_space_pages();
        const linux_platform::Memory memory = linux_platform::allocate_memory(bytes, Filling::whole);
        const std::size_t pages_held = address_space_pages();
        ASSERT_NE(memory.base, nullptr);
        EXPECT_TRUE(memory.mapped);
        EXPECT_EQ(memory.bytes, (bytes + page - 1) / page * page);
        EXPECT_EQ(pages_held - pages_before, memory.bytes / page) << "pages of address space taken";
        const std::optional<std::size_t> resident = resident_pages(memory.base, memory.bytes);
        ASSERT_TRUE(resident.has_value());
        EXPECT_EQ(*resident, memory.bytes / page) << "pages in memory before the first write";
        std::memset(memory.base, 0xA5, memory.bytes);
        linux_platform::release_memory(memory);
        EXPECT_EQ(pages_held - address_space_pages(), memory.bytes / page) << "pages of address space given back";
    }

    const linux_platform::Memory large = linux_platform::allocate_memory(least, Filling::whole);
    ASSERT_NE(large.base, nullptr);
    EXPECT_TRUE(large.mapped);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.base) % linux_platform::huge_page_size(), 0u);
    linux_platform::release_memory(large);
}

// The room is a unit a byte, and CJK text takes a unit for three bytes: the rest of the mapping
// goes back, or the huge page the units begin in would keep it all in memory. Building the block
// adds its pages to the process's address space and nothing more (no slack of the mapping is kept
// before or after it, the pages past the block are no longer mapped, and no more of it is in
// memory than its pages), and releasing it gives them all back.
TEST(Block, AMappedBlockKeepsOnlyThePagesItsUnitsTake)
{
    std::string cjk = "C=";
    while (cjk.size() < linux_platform::large_block) {
        cjk += "\xE6\x97\xA5";
    }
    char* strings[] = {cjk.data(), nullptr};
    const std::size_t pages_before = address_space_pages();
    const linux_platform::Block block = linux_platform::build_block(strings);
    const std::size_t pages_held = address_space_pages();
    ASSERT_NE(block.units, nullptr);
    EXPECT_TRUE(block.memory.mapped);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = (block.size + linux_platform::block_tail) * sizeof(WCHAR);
    EXPECT_EQ(block.memory.bytes, (bytes + page - 1) / page * page);
    EXPECT_EQ(Units(block.units, block.size), decoded(cjk) + Units(2, u'\0'));
    EXPECT_EQ(block.units[block.size + linux_platform::block_tail - 1], 0);
    const std::optional<std::size_t> resident = resident_pages(block.memory.base, block.memory.bytes);
    ASSERT_TRUE(resident.has_value());
    EXPECT_LE(*resident, block.memory.bytes / page) << "pages in memory";
    EXPECT_FALSE(resident_pages(static_cast<char*>(block.memory.base) + block.memory.bytes, page).has_value())
        << "the page past the block is still mapped";
    const std::size_t pages_released_from = address_space_pages();
    linux_platform::release_block(block);
    const std::size_t pages_after = address_space_pages();
    ASSERT_GT(pages_before, 0u);
    EXPECT_EQ(pages_held - pages_before, block.memory.bytes / page) << "pages of address space taken";
    EXPECT_EQ(pages_released_from - pages_after, block.memory.bytes / page) << "pages of address space given back";
}

// Runs `check` in a child process, where it may change the environment freely, and returns what
// it reports: empty when all held.
std::string check_in_child(std::string (*check)(BlockMemory), BlockMemory memory)
{
    return testing_child::in_child([&] { return check(memory); });
}

// A fresh environment vector of the entries for `memory`, for the rest of a child's life.
void use_environment(BlockMemory memory)
{
    static std::vector<std::string> strings;
    static std::vector<char*> vector;
    strings = entries_for(memory);
    vector.clear();
    for (std::string& s : strings) {
        vector.push_back(s.data());
    }
    vector.push_back(nullptr);
    environ = vector.data();
    linux_platform::use_environment_block(linux_platform::build_block(environ));  // as the start-up builds it
}

// Takes a block, compares it with `expected`, releases it; says what differed.
std::string block_is(const Units& expected, const std::string& when)
{
    WCHAR* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return "no block " + when;
    }
    const bool same = Units(block, expected.size()) == expected;
    if (FreeEnvironmentStringsW(block) == 0) {
        return "block not released " + when;
    }
    return same ? "" : "block differs from the process's environment " + when;
}

// What a program may do to `environ` once it runs: none of it changes the process's own block, as on
// Windows, where the C runtime's copy of the environment is not the process's.
struct Change {
    const char* name;
    void (*apply)();
};

// A row by its name, in test names and messages.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

char put_new[] = "PUT=4";
char put_replacing[] = "KEEP=5";

class ChangeTest : public testing::TestWithParam<Change> {};

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTest,
    testing::Values(Change{"setenv_adds", [] { setenv("ADDED", "6", 1); }},
                    Change{"setenv_replaces", [] { setenv("KEEP", "7", 1); }},
                    Change{"unsetenv", [] { unsetenv("GONE"); }},
                    Change{"putenv_adds", [] { putenv(put_new); }},
                    Change{"putenv_replaces", [] { putenv(put_replacing); }},
                    Change{"clearenv", [] { clearenv(); }},
                    Change{"written_in_place", [] { environ[0][5] = '9'; }}),
    [](const testing::TestParamInfo<Change>& param) { return std::string(param.param.name); });

const Change* current_change = nullptr;

// The blocks after a change to `environ` are the one the process started with, byte for byte.
std::string change_changes_no_block(BlockMemory memory)
{
    use_environment(memory);
    const Units started_with = expected_block();
    std::string failure = block_is(started_with, "before the change");
    current_change->apply();
    for (const char* when : {"after the change", "again after the change"}) {
        failure += block_is(started_with, when);
    }
    return failure;
}

TEST_P(ChangeTest, TheNextBlockIsTheOneTheProcessStartedWith)
{
    current_change = &GetParam();
    for (BlockMemory memory : memories) {
        EXPECT_EQ(check_in_child(change_changes_no_block, memory), "") << memory_names[memory];
    }
}

TEST(LastError, BelongsToTheCallingThread)
{
    // A thread's failed release sets its own code; a thread started after it still has none.
    std::thread failing([] {
        WCHAR never_handed_out[2] = {0, 0};
        EXPECT_EQ(FreeEnvironmentStringsW(never_handed_out), 0);
        EXPECT_EQ(GetLastError(), linux_platform::error_invalid_parameter);
    });
    failing.join();
    std::thread fresh([] { EXPECT_EQ(GetLastError(), 0u); });
    fresh.join();
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

// Captures what wprintf writes to standard output.
std::string printed(void (*print)())
{
    fflush(stdout);
    char path[] = "/tmp/envlist-layer-XXXXXX";
    const int file = mkstemp(path);
    unlink(path);
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    print();
    linux_platform::flush_output();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string bytes(static_cast<std::size_t>(lseek(file, 0, SEEK_END)), '\0');
    if (pread(file, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        bytes = "(the memory file could not be read back)";
    }
    close(file);
    return bytes;
}

TEST(Wprintf, WritesTheDirectivesItKnowsAndEverythingElseAsItStands)
{
    EXPECT_EQ(printed([] { wprintf(u"%d|%d|%u|%u\n", -2147483647 - 1, 0, 4294967295u, 0u); }),
              "-2147483648|0|4294967295|0\n");
    EXPECT_EQ(printed([] { wprintf(u"[%ls][%s][%ls]", u"wide", u"caf\u00E9", nullptr); }),
              "[wide][caf\xC3\xA9][(null)]");
    // Unknown directives take no argument: the %d after them still gets the first one.
    EXPECT_EQ(printed([] { wprintf(u"%x %lu %hs %% %d %", 7); }), "%x %lu %hs % 7 %");
    EXPECT_EQ(printed([] { wprintf(u"\U0001F600\u00E9\n"); }), "\xF0\x9F\x98\x80\xC3\xA9\n");
}

TEST(Wprintf, OutputLargerThanItsBufferComesOutWhole)
{
    static Units big;
    big.clear();
    for (int i = 0; i < 300000; ++i) {
        big += static_cast<WCHAR>(i % 3 == 0 ? u'a' : i % 3 == 1 ? u'\u00E9' : u'\u65E5');
    }
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        expected += i % 3 == 0 ? "a" : i % 3 == 1 ? "\xC3\xA9" : "\xE6\x97\xA5";
    }
    EXPECT_EQ(printed([] { wprintf(u"%ls\n", big.c_str()); }), expected + "\n");
}

// The listing of mixed text that envlist.exe is tested with under Wine, written here through the
// Linux wprintf with the routine's formats: the same bytes, but for LF in place of CR LF.
TEST(Wprintf, TheMixedListingIsWhatEveryBuildWrites)
{
    static std::vector<Units> entries;
    entries = mixed_listing::entries<char16_t>();
    const std::string bytes = printed([] {
        wprintf(expected_listing::head<Units>().c_str());
        for (const Units& entry : entries) {
            wprintf(u"%ls\n", entry.c_str());
        }
        wprintf(expected_listing::tail<Units>().c_str());
    });
    EXPECT_TRUE(bytes == expected_listing::around(mixed_listing::entry_lines(entries, "\n"))) << "the listings differ";
}

// ---- Output under a file-size limit, blocks at a page's end, and pairs that are none ----

// `bytes` copied so that their last byte is the last readable one before a guard page.
const char* against_a_guard(const std::string& bytes)
{
    static const GuardedPages pages;
    char* const at = pages.end() - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
}

// The cut under a file-size limit, at every limit across `bytes` and from two positions in the
// file: the bytes up to the last character that the decoder begins at or before the limit, all of
// them where they fit, nothing where the file is at or past its limit. The text lies against an
// unreadable page, so a read past its end ends the child this runs in.
std::string cut_fault(const std::string& bytes)
{
    const char* const data = against_a_guard(bytes);
    std::vector<reference::Start> starts;  // where the decoder's characters begin, and the end
    reference::decode(bytes, &starts);
    for (const std::uint64_t position : {std::uint64_t{0}, std::uint64_t{5} << 32}) {
        for (std::size_t room = 0; room <= bytes.size() + 2; ++room) {
            std::size_t expected = 0;
            for (const reference::Start& start : starts) {
                expected = start.byte <= room ? start.byte : expected;
            }
            const std::size_t got = linux_platform::bytes_within_limit(data, bytes.size(), position, position + room);
            if (got != expected) {
                return "room " + std::to_string(room) + ": " + std::to_string(got) + " bytes, not " +
                       std::to_string(expected);
            }
        }
        for (const std::uint64_t past : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4096}}) {
            if (position >= past && linux_platform::bytes_within_limit(data, bytes.size(), position, position - past) != 0) {
                return "a file " + std::to_string(past) + " bytes past its limit took bytes";
            }
        }
    }
    return "";
}

TEST(OutputCut, EndsWhereTheDecodersCharactersBeginAtEveryLimit)
{
    const std::string rows[] = {
        "a\xE0\x80\x80" "b", "a\xED\xA0\x80" "b", "a\xF0\x80\x80\x80" "b", "a\xF4\x90\x80\x80" "b",
        "a\xC0\x80" "b", "a\xC1\xBF" "b", "a\xFF\x80" "b", "a\xF5\x80\x80\x80" "b", "\xC3\xA9\x80",
        "\xC3\xA9\x80\x80\x80" "c", "\xE4\xB8\xAD\x80\x80", "\xF0\x9F\x98\x80\x80\x80\x80" "e",
        "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
        "\xE0\x80" "A\xE4" "b\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80" "f", "x\xF0\x9F\x98", "\xE2\x82",
        "\x80\x80\x80\x80\x80", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "plain ASCII"};
    for (const std::string& row : rows) {
        EXPECT_EQ(testing_child::in_child([&] { return cut_fault(row); }), "") << testing::PrintToString(row);
    }
}

TEST(OutputCut, AgreesWithTheDecoderOnRandomBytes)
{
    // Every byte value after every lead byte, and the pieces that make valid, truncated and
    // invalid sequences often.
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80", "\xBF",
                                  "\xC0", "\xC2", "\xE0", "\xED", "\xEF", "\xF0", "\xF4", "\xF5", "\xFF"};
    EXPECT_EQ(testing_child::in_child([&] {
                  std::mt19937 random(20240611);
                  for (int round = 0; round < 4000; ++round) {
                      std::string bytes;
                      const int count = 1 + static_cast<int>(random() % 10);
                      for (int i = 0; i < count; ++i) {
                          bytes += random() % 2 == 0 ? std::string(1, static_cast<char>(1 + random() % 255))
                                                     : pieces[random() % std::size(pieces)];
                      }
                      if (std::string fault = cut_fault(bytes); !fault.empty()) {
                          return "round " + std::to_string(round) + ", " + fault;
                      }
                  }
                  return std::string();
              }),
              "");
}

TEST(OutputCut, TextThatEndsAtTheLimitIsTakenWholeAndNothingPastItIsRead)
{
    // The last character a four-byte one, a lead byte alone, ASCII: the text fits exactly.
    for (const std::string bytes : {"ab\xF0\x9F\x98\x80", "ab\xF0", "ab\xE4\xB8", "abc"}) {
        EXPECT_EQ(testing_child::in_child([&] {
                      const char* const data = against_a_guard(bytes);
                      for (const std::uint64_t position : {std::uint64_t{0}, std::uint64_t{1000}}) {
                          const std::uint64_t limit = position + bytes.size();
                          if (linux_platform::bytes_within_limit(data, bytes.size(), position, limit) != bytes.size()) {
                              return "not taken whole at " + std::to_string(position);
                          }
                      }
                      return std::string();
                  }),
                  "")
            << testing::PrintToString(bytes);
    }
}

// A mapped block whose units end within block_tail of a page's end, or at it: the zeroed tail
// after them reaches into the next page, which the block must keep when it gives back the pages
// its units do not take. "C=" and CJK characters, a unit for three bytes, put the units' end at
// every such place; the tail is read in a child, where a page given back ends it.
TEST(Block, AMappedBlockKeepsItsZeroedTailAcrossAPageEnd)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t page_units = page / sizeof(WCHAR);
    const std::size_t fewest = linux_platform::large_block / sizeof(WCHAR) / 3;  // enough for a mapped block
    for (std::size_t short_of_the_end = 0; short_of_the_end <= linux_platform::block_tail; ++short_of_the_end) {
        // The block's units: "C=", the characters, the entry's NUL and the closing one.
        std::size_t count = fewest;
        while ((count + 4 + short_of_the_end) % page_units != 0) {
            ++count;
        }
        const std::string failure = testing_child::in_child([&] {
            std::string entry = "C=";
            for (std::size_t i = 0; i < count; ++i) {
                entry += "\xE4\xB8\xAD";
            }
            char* strings[] = {entry.data(), nullptr};
            const linux_platform::Block block = linux_platform::build_block(strings);
            if (block.units == nullptr || !block.memory.mapped || block.size != count + 4) {
                return std::string("not the mapped block of ") + std::to_string(count + 4) + " units";
            }
            for (std::size_t i = 0; i < linux_platform::block_tail; ++i) {
                if (block.units[block.size + i] != 0) {
                    return "tail unit " + std::to_string(i) + " is not zero";
                }
            }
            linux_platform::release_block(block);
            return std::string();
        });
        EXPECT_EQ(failure, "") << count << " characters: the units end " << short_of_the_end
                               << " units before a page's end";
    }
}

// A high surrogate followed by U+E000, the first unit past the low halves, is no pair: the lone
// half becomes U+FFFD and U+E000 its own three bytes, in both forms, alone and at every offset of
// runs of one-, two- and three-byte characters, where the encoder's batches meet it.
template <text::Form form>
std::string encoded_in(const Units& units)
{
    std::vector<WCHAR> padded(units.begin(), units.end());
    padded.resize(units.size() + 1 + linux_platform::block_tail, 0);
    std::string bytes(4 * units.size() + text::character_room, '\0');
    const WCHAR* p = padded.data();
    bytes.resize(text::encode_string<form>(p, bytes.data(), bytes.data() + bytes.size()));
    return *p == 0 ? bytes : bytes + " (stopped short)";
}

TEST(Conversion, AHighSurrogateBeforeE000IsNoPairInEitherForm)
{
    const std::string expected = "\xEF\xBF\xBD\xEE\x80\x80";
    const Units pairs_that_are_none[] = {Units{0xD800, 0xE000}, Units{0xDBFF, 0xE000}};
    const std::pair<Units, std::string> fillers[] = {
        {u"", ""}, {u"a", "a"}, {u"\u00E9", "\xC3\xA9"}, {u"\u4E00", "\xE4\xB8\x80"}};
    for (const Units& none : pairs_that_are_none) {
        EXPECT_EQ(encoded_in<text::linux_form>(none), expected);
        EXPECT_EQ(encoded_in<text::windows_form>(none), expected);
        for (const auto& [filler, filler_bytes] : fillers) {
            for (std::size_t offset = 0; offset <= 70; ++offset) {
                const Units units = repeated(filler, offset) + none + repeated(filler, 8);
                const std::string bytes = repeated(filler_bytes, offset) + expected + repeated(filler_bytes, 8);
                ASSERT_EQ(encoded_in<text::linux_form>(units), bytes) << "offset " << offset;
                ASSERT_EQ(encoded_in<text::windows_form>(units), bytes) << "offset " << offset;
            }
        }
    }
}


}  // namespace
