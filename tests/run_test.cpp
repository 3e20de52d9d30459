// The real envlist, started with exact environment vectors.
#include "expected_listing.h"
#include "reference.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <ostream>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string envlist = ENVLIST_BINARY;

struct Environment {
    const char* name;
    std::vector<std::string> entries;
};

void PrintTo(const Environment& environment, std::ostream* out)
{
    *out << environment.name;
}

class ListingTest : public testing::TestWithParam<Environment> {};

INSTANTIATE_TEST_SUITE_P(
    Environments, ListingTest,
    testing::Values(
        Environment{"empty", {}},
        Environment{"typical", {"HOME=/home/user", "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"}},
        Environment{"order_kept_and_duplicates", {"Z=1", "A=2", "Z=1", "Z=1", "A=3"}},
        Environment{"hidden_names_no_equals_empty_values", {"=C:=C:\\work", "==", "NOEQUALS", "EMPTY=", "="}},
        Environment{"format_directives", {"F=%s%d%n%ls%%%", "%", "%p%x%S%hs", "%08.3f", "\\n\\t"}},
        Environment{"beyond_ascii", {"B=caf\xC3\xA9", "C=\xE6\x97\xA5\xE6\x9C\xAC", "D=x\xF0\x9F\x98\x80y",
                                     "\xC3\x85=\xC3\xA5"}},
        // Nothing is translated on Linux: a line feed, a CR, a CR LF inside a value come out as
        // they are (envlist.exe writes each line feed as CR LF: windows_run_test).
        Environment{"line_feeds_in_values", {"LF=a\nb", "CRLF=a\r\nb", "CR=a\rb", "END=a\n", "\n=",
                                             "WIDE=\xC3\xA9\n\xE6\x97\xA5\n\xF0\x9F\x98\x80\n\xC3\xBC"}},
        Environment{"invalid_utf8", {"I=\xFF\xFE", "J=\xC0\x80", "K=\xED\xA0\x80", "L=\xF4\x90\x80\x80",
                                     "M=\xE2\x82", "\x80\x81=\xBF", "N=\x01\x1B[0m\x7F"}},
        Environment{"entry_at_the_kernel_string_limit",
                    {"BIG=" + std::string(131072 - 1 - 4, 'x'), "AFTER=1"}}),
    [](const testing::TestParamInfo<Environment>& param) { return std::string(param.param.name); });

TEST_P(ListingTest, ListsEveryEntryByteForByteAndExitsOne)
{
    const spawn::Result result = spawn::run(envlist, {}, GetParam().entries);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected_listing::of(GetParam().entries));
    EXPECT_EQ(result.err, "");
}

// Long entries of two-, three- and four-byte characters, and a mix of them, cross the output
// buffer's edge; a leading entry of every length from 0 to 127 puts each kind of character at
// every position of that edge and of the encoder's rounds. Every run must finish, byte-exact.
TEST(Listing, CharactersOfEveryWidthAcrossTheOutputBufferEdge)
{
    auto repeated = [](const std::string& piece, std::size_t bytes) {
        std::string text;
        while (text.size() + piece.size() <= bytes) {
            text += piece;
        }
        return text;
    };
    const std::vector<std::string> long_entries = {
        "B=" + repeated("\xE4\xB8\x80", 21821 * 3) + "\xF0\x9F\x98\x80" + repeated("\xE4\xB8\x80", 3000),
        "C=" + repeated("\xC3\xA9", 100000),
        "D=" + repeated("\xE4\xB8\x80", 120000),
        "E=" + repeated("\xF0\x9F\x98\x80", 120000),
        "F=" + repeated("\xE4\xB8\x80\xF0\x9F\x98\x80\xC3\xA9" "a\xE4\xB8\x80", 120000),
        "G=after"};
    for (std::size_t length = 0; length < 128; ++length) {
        std::vector<std::string> environment = {std::string(length, 'a')};
        if (length >= 2) {
            environment[0].replace(0, 2, "A=");
        }
        if (length == 0) {
            environment.clear();
        }
        environment.insert(environment.end(), long_entries.begin(), long_entries.end());
        spawn::Options options;
        options.timeout_seconds = 20;
        const spawn::Result result = spawn::run(envlist, {}, environment, options);
        ASSERT_TRUE(result.exited) << "leading entry of " << length << ": ended by signal " << result.signal;
        ASSERT_EQ(result.status, 1) << "leading entry of " << length;
        ASSERT_EQ(result.out, expected_listing::of(environment)) << "leading entry of " << length;
    }
}

#ifdef ENVLIST_SSSE3_PROBE
// A processor without SSSE3, as glibc's tunable makes one of this one: the conversions take their
// SSE2 ways, and text of every width, long runs of mixed widths among it, comes out byte for byte
// as it does with SSSE3.
TEST(Listing, TextOfMixedWidthsComesOutTheSameWithoutSsse3)
{
    const std::string without = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-SSSE3";
    ASSERT_EQ(spawn::run(ENVLIST_SSSE3_PROBE, {}, {without}).out, "0\n");
    std::string mixed;
    for (int k = 0; k < 400; ++k) {
        mixed += k % 7 == 0 ? "\xF0\x9F\x98\x80" : k % 5 == 0 ? "\xFF" : "";
        mixed += "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, caf\xC3\xA9 ";
    }
    const std::vector<std::string> entries = {"M=" + mixed, "N=\xE6\x97\xA5" + mixed, "PATH=/usr/bin:/bin", "O=" + mixed.substr(7)};
    for (const bool ssse3 : {true, false}) {
        std::vector<std::string> environment = entries;
        if (!ssse3) {
            environment.insert(environment.begin(), without);
        }
        const spawn::Result result = spawn::run(envlist, {}, environment);
        EXPECT_EQ(result.status, 1) << (ssse3 ? "with" : "without") << " SSSE3";
        EXPECT_EQ(result.out, expected_listing::of(environment)) << (ssse3 ? "with" : "without") << " SSSE3";
    }
}
#endif

TEST(Listing, AnEmptyStringInTheVectorIsNoEntryAndHidesNone)
{
    // In a block an empty entry would be the block's end, cutting off every entry after it.
    const spawn::Result result = spawn::run(envlist, {}, {"A=1", "", "B=2", "", ""});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected_listing::of({"A=1", "B=2"}));
}

// The start-up hands wmain the whole command line and environment, decoded: every argument and
// every string of the environment vector, the empty ones and bytes that are no UTF-8 included.
TEST(Startup, HandsWmainEveryArgumentAndEveryStringOfTheEnvironment)
{
    const std::string probe = ENVLIST_STARTUP_PROBE;
    const std::vector<std::string> arguments = {"", "-x", "caf\xC3\xA9", "\xFF"};
    const std::vector<std::string> environment = {"A=1", "", "B=\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC0\x80", ""};
    const spawn::Result result = spawn::run(probe, arguments, environment);
    std::string expected = "5\n" + probe + "\n";
    for (const std::vector<std::string>* strings : {&arguments, &environment}) {
        for (const std::string& s : *strings) {
            expected += s + "\n";
        }
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
}

TEST_P(ListingTest, ArgumentsChangeNoByte)
{
    const spawn::Result result =
        spawn::run(envlist, {"--help", "-0", "%s%n", "", "\xFF", "/?"}, GetParam().entries);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected_listing::of(GetParam().entries));
}

// Output that cannot be written is not detected: the run goes on, releases the block and exits 1.
// What a reader gets is the listing or an exact prefix of it: once a write has failed, nothing
// more is written, so no hole is ever followed by more text.
struct Fault {
    const char* name;
    spawn::Output output;
    long file_size_limit = 0;
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class OutputFaultTest : public testing::TestWithParam<Fault> {};

INSTANTIATE_TEST_SUITE_P(
    Faults, OutputFaultTest,
    testing::Values(Fault{"closed", spawn::Output::closed}, Fault{"full_device", spawn::Output::full_device},
                    Fault{"reader_leaves_after_first_line", spawn::Output::reader_leaves},
                    Fault{"slow_reader", spawn::Output::slow_reader},
                    Fault{"nonblocking_slow_reader", spawn::Output::nonblocking_slow_reader},
                    Fault{"file", spawn::Output::file},
                    Fault{"file_under_a_smaller_size_limit", spawn::Output::file, 4096},
                    Fault{"file_under_a_size_limit_off_the_buffer_edge", spawn::Output::file, 100003},
                    Fault{"append_to_a_file_past_its_size_limit", spawn::Output::appended_file, 4096}),
    [](const testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

TEST_P(OutputFaultTest, RunCompletesAndExitsOne)
{
    // Larger than a pipe holds, so that the writer is still writing when a reader leaves.
    std::vector<std::string> environment;
    for (int i = 0; i < 200; ++i) {
        std::string entry = "V";
        entry += std::to_string(i);
        entry += '=';
        entry.append(1000, static_cast<char>('a' + i % 26));
        environment.push_back(entry);
    }
    spawn::Options options;
    options.output = GetParam().output;
    options.file_size_limit = GetParam().file_size_limit;
    if (options.output == spawn::Output::appended_file) {
        options.file_before.assign(static_cast<std::size_t>(options.file_size_limit) + 1, 'p');
    }
    const spawn::Result result = spawn::run(envlist, {}, environment, options);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::string listing = expected_listing::of(environment);
    switch (GetParam().output) {
    case spawn::Output::slow_reader:
    case spawn::Output::nonblocking_slow_reader:
    case spawn::Output::file:
        if (GetParam().file_size_limit == 0) {
            EXPECT_EQ(result.out, listing) << "every byte arrives";
        } else {
            // The file takes the listing up to its limit, exactly.
            EXPECT_EQ(result.out, listing.substr(0, static_cast<std::size_t>(GetParam().file_size_limit)));
        }
        break;
    case spawn::Output::appended_file:
        EXPECT_EQ(result.out, "") << "a file already past its limit takes nothing";
        break;
    default:
        EXPECT_EQ(result.out, listing.substr(0, result.out.size())) << "what got through is a prefix";
        break;
    }
}

// The longest prefix of `text` no longer than `limit` bytes that ends where a character begins,
// as the decoder takes characters: a valid UTF-8 sequence, or else one byte (tests/reference.h).
std::string whole_characters_within(const std::string& text, std::size_t limit)
{
    std::vector<reference::Start> starts;
    reference::decode(text, &starts);
    std::size_t end = 0;
    for (const reference::Start& start : starts) {
        if (start.byte <= limit) {
            end = start.byte;
        }
    }
    return text.substr(0, end);
}

// Bytes that are no UTF-8 are written back as themselves, each a character of its own: a lone
// continuation byte after a character, a lead byte without its continuation bytes, a lead byte
// whose next bytes are continuation bytes but make no valid sequence (overlong, an encoded
// surrogate, above U+10FFFF, C0, C1, F5 to FF). Under a file-size limit at every offset across
// them the file holds exactly the listing up to the last character that begins within the limit.
struct LimitedValue {
    const char* name;
    std::string value;
};

void PrintTo(const LimitedValue& row, std::ostream* out)
{
    *out << row.name;
}

class FileSizeLimitAmongBytesTest : public testing::TestWithParam<LimitedValue> {};

INSTANTIATE_TEST_SUITE_P(
    Values, FileSizeLimitAmongBytesTest,
    testing::Values(
        LimitedValue{"overlong_three_byte_E0_80_80", "a\xE0\x80\x80" "b"},
        LimitedValue{"encoded_surrogate_ED_A0_80", "a\xED\xA0\x80" "b"},
        LimitedValue{"overlong_four_byte_F0_80_80_80", "a\xF0\x80\x80\x80" "b"},
        LimitedValue{"above_U_10FFFF_F4_90_80_80", "a\xF4\x90\x80\x80" "b"},
        LimitedValue{"lead_C0_80", "a\xC0\x80" "b"},
        LimitedValue{"lead_FF_80", "a\xFF\x80" "b"},
        LimitedValue{"two_byte_then_a_lone_80", "a\xC3\xA9\x80" "b"},
        LimitedValue{"four_byte_then_a_lone_80", "a\xF0\x9F\x98\x80\x80" "b"},
        LimitedValue{"two_byte_then_lone_80s", "\xC3\xA9\x80\x80\x80" "c"},
        LimitedValue{"three_byte_then_lone_80s", "\xE4\xB8\xAD\x80\x80" "d"},
        LimitedValue{"four_byte_then_lone_80s", "\xF0\x9F\x98\x80\x80\x80\x80" "e"},
        LimitedValue{"truncated_and_invalid_side_by_side",
                     "\xE0\x80" "A\xE4" "b\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80" "f"}),
    [](const testing::TestParamInfo<LimitedValue>& param) { return std::string(param.param.name); });

TEST_P(FileSizeLimitAmongBytesTest, TheFileEndsAtTheLastCharacterWithinTheLimit)
{
    const std::vector<std::string> environment = {"X=" + GetParam().value};
    const std::string listing = expected_listing::of(environment);
    constexpr long value_start = 34;  // the success line, the empty line and "X="
    for (long limit = value_start - 2; limit <= value_start + static_cast<long>(GetParam().value.size()) + 1;
         ++limit) {
        spawn::Options options;
        options.output = spawn::Output::file;
        options.file_size_limit = limit;
        const spawn::Result result = spawn::run(envlist, {}, environment, options);
        ASSERT_TRUE(result.exited) << "limit " << limit << ": ended by signal " << result.signal;
        EXPECT_EQ(result.status, 1);
        const std::string expected = whole_characters_within(listing, static_cast<std::size_t>(limit));
        EXPECT_TRUE(result.out == expected) << "limit " << limit << ": " << result.out.size()
                                            << " bytes, not " << expected.size();
    }
}

// Text with a character of every width, and bytes that are no UTF-8, for the limits below.
const std::vector<std::string> every_width = {"X=a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" "b\xE0\x80\xC3\xA9\x80" "c"};

// Long entries of ASCII, three-byte characters and four- and two-byte ones, across several of the
// output buffer's fills, for limits that fall at and around the buffer's edges.
const std::vector<std::string> across_the_buffer = {
    "A=" + std::string(3000, 'a'),
    "B=" + [] { std::string s; for (int i = 0; i < 40000; ++i) s += "\xE4\xB8\xAD"; return s; }(),
    "C=" + [] { std::string s; for (int i = 0; i < 20000; ++i) s += "\xF0\x9F\x98\x80\xC3\xA9"; return s; }()};

// The largest size a file in /tmp may reach, its file system's own limit: the furthest place a
// byte of a sparse file can be written at, searched for by halves.
long long largest_file_size()
{
    char path[] = "/tmp/envlist-largest-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        return -1;
    }
    unlink(path);
    const auto fits = [file](long long size) {
        const bool written = pwrite(file, "x", 1, static_cast<off_t>(size - 1)) == 1;
        (void)!ftruncate(file, 0);
        return written;
    };
    long long low = 1;  // fits
    long long high = std::numeric_limits<long long>::max();
    if (fits(high)) {
        close(file);
        return high;
    }
    while (high - low > 1) {  // low fits, high does not
        const long long middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    close(file);
    return low;
}

// What ends a file that envlist writes, `room` bytes past where its output begins (the file's
// start, its old end where it is appended to, or where the descriptor stands):
enum class Limit {
    size,            // a file-size limit (RLIMIT_FSIZE, soft and hard), which envlist reads
    soft_size_only,  // the soft limit alone, the hard one unlimited
    // No file-size limit: the descriptor stands `room` bytes before a limit of the system's own.
    no_large_file_support,  // 2^31 - 1, which a descriptor without large-file support takes no byte
                            // past (envlist reads that from the descriptor's flags)
    largest_file,           // the largest file the file system allows, which envlist cannot know:
                            // the kernel takes the write up to it and refuses the next
};

// Standard output a file at a limit, and where its listing must end: at the last whole character
// within the limit (a character the limit would split is left out whole), or, where envlist cannot
// know the limit, at the limit itself, perhaps inside a character. envlist never shortens or
// rewrites the file: in a file written over (opened without O_TRUNC) the old bytes past what it
// wrote stay, in one appended to the room counts from the file's end, wherever the descriptor's
// own offset stands, and an append-only file (chattr +a), which nothing can shorten, ends the
// same. Whatever the file, the descriptor is left where the listing ends, so that whoever writes
// through it next leaves no hole. A new kind of file or limit is a row here.
struct FileAtALimit {
    const char* name;
    spawn::Output output;
    Limit limit;
    std::size_t old_bytes = 0;  // what the file holds as envlist starts: as many bytes 'p'
    bool append_only = false;   // for appended_file: where the file system or the user's rights
                                // refuse the attribute, the row is skipped
    bool between_characters = true;  // the listing ends at the last whole character within the
                                     // limit; else at the limit itself
    const std::vector<std::string>* environment = &every_width;
    std::vector<std::size_t> rooms = {};  // the bytes the limit leaves; none: every number from
                                          // 30 (within the success line) to one past the listing
};

void PrintTo(const FileAtALimit& row, std::ostream* out)
{
    *out << row.name;
}

const std::vector<std::size_t> rooms_across_the_buffer = {1,      4097,   4098,   65537,  65538,
                                                          100001, 150001, 150002, 150003, 200001};

const FileAtALimit files_at_a_limit[] = {
    {.name = "size_limit_across_the_buffer", .output = spawn::Output::file, .limit = Limit::size,
     .environment = &across_the_buffer, .rooms = rooms_across_the_buffer},
    {.name = "soft_size_limit_across_the_buffer", .output = spawn::Output::file, .limit = Limit::soft_size_only,
     .environment = &across_the_buffer, .rooms = rooms_across_the_buffer},
    {.name = "written_over_a_longer_file", .output = spawn::Output::written_over_file, .limit = Limit::size,
     .old_bytes = expected_listing::of(every_width).size() + 50},
    {.name = "appended_to_1_byte", .output = spawn::Output::appended_file, .limit = Limit::size, .old_bytes = 1},
    {.name = "appended_to_2_bytes", .output = spawn::Output::appended_file, .limit = Limit::size, .old_bytes = 2},
    {.name = "appended_to_3_bytes", .output = spawn::Output::appended_file, .limit = Limit::size, .old_bytes = 3},
    {.name = "appended_to_1000_bytes", .output = spawn::Output::appended_file, .limit = Limit::size,
     .old_bytes = 1000},
    {.name = "append_only_after_1_byte", .output = spawn::Output::appended_file, .limit = Limit::size,
     .old_bytes = 1, .append_only = true},
    {.name = "append_only_after_2_bytes", .output = spawn::Output::appended_file, .limit = Limit::size,
     .old_bytes = 2, .append_only = true},
    {.name = "append_only_after_3_bytes", .output = spawn::Output::appended_file, .limit = Limit::size,
     .old_bytes = 3, .append_only = true},
    {.name = "append_only_after_1000_bytes", .output = spawn::Output::appended_file, .limit = Limit::size,
     .old_bytes = 1000, .append_only = true},
    {.name = "descriptor_without_large_file_support", .output = spawn::Output::file_without_large_file_support,
     .limit = Limit::no_large_file_support},
    {.name = "the_file_systems_largest_file", .output = spawn::Output::file, .limit = Limit::largest_file,
     .between_characters = false},
};

class FileAtALimitTest : public testing::TestWithParam<FileAtALimit> {};

INSTANTIATE_TEST_SUITE_P(
    Files, FileAtALimitTest, testing::ValuesIn(files_at_a_limit),
    [](const testing::TestParamInfo<FileAtALimit>& param) { return std::string(param.param.name); });

TEST_P(FileAtALimitTest, TheListingEndsWhereTheLimitFallsAndTheOldBytesStay)
{
    const FileAtALimit& row = GetParam();
    const std::string listing = expected_listing::of(*row.environment);
    const std::string old(row.old_bytes, 'p');
    long long system_limit = 0;  // where the file ends, for a limit of the system's own
    if (row.limit == Limit::no_large_file_support) {
        system_limit = (1LL << 31) - 1;
    } else if (row.limit == Limit::largest_file) {
        system_limit = largest_file_size();
        ASSERT_GT(system_limit, 1LL << 31);
    }
    std::vector<std::size_t> rooms = row.rooms;
    for (std::size_t room = 30; row.rooms.empty() && room <= listing.size() + 1; ++room) {
        rooms.push_back(room);
    }
    for (const std::size_t room : rooms) {
        SCOPED_TRACE("room " + std::to_string(room));
        spawn::Options options;
        options.output = row.output;
        options.file_before = old;
        options.append_only = row.append_only;
        // Where envlist's output begins in the file.
        off_t start = row.output == spawn::Output::appended_file ? static_cast<off_t>(old.size()) : 0;
        if (row.limit == Limit::size || row.limit == Limit::soft_size_only) {
            options.file_size_limit = static_cast<long>(start) + static_cast<long>(room);
            options.soft_limit_only = row.limit == Limit::soft_size_only;
        } else {
            start = static_cast<off_t>(system_limit - static_cast<long long>(room));
            options.file_offset = start;
        }
        const spawn::Result result = spawn::run(envlist, {}, *row.environment, options);
        if (!result.started && row.append_only && result.err == spawn::append_only_refused) {
            GTEST_SKIP() << "append-only files: " << result.err;
        }
        if (!result.started && row.output == spawn::Output::file_without_large_file_support) {
            GTEST_SKIP() << "no 32-bit open here: " << result.err;
        }
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        const std::string written =
            row.between_characters ? whole_characters_within(listing, room) : listing.substr(0, room);
        // `out` is the file from where envlist's output began.
        std::string expected = written;
        if (row.output == spawn::Output::written_over_file && written.size() < old.size()) {
            expected += old.substr(written.size());
        }
        EXPECT_TRUE(result.out == expected)
            << result.out.size() << " bytes, not " << expected.size() << " (" << written.size()
            << " of the listing's), the last "
            << (result.out.empty() ? 0 : static_cast<unsigned char>(result.out.back()) + 0);
        EXPECT_EQ(result.offset, start + static_cast<off_t>(written.size())) << "where the descriptor was left";
    }
}

// envlist writing to a file, traced, as a user may lower the file-size limit of a running process
// (prlimit): the limit is lowered to `past` bytes beyond where envlist's descriptor stands, below
// what the next write would take, once the first write to standard output has returned, or where
// `during_the_write`, at the entry of the second, after envlist looked at the limit. The file holds
// `before` as envlist starts (written over from its start). Where `other_writer` is not empty,
// another writer that shares envlist's open file description writes it as that second write
// returns, before envlist's next call. How the run ends, and where the descriptor stood when the
// limit was lowered.
struct Lowering {
    bool during_the_write;
    long past;
    std::string before;
    std::string other_writer;
};

struct Lowered {
    spawn::Result result;
    std::size_t position = 0;
    bool traced = true;  // false where this process may not trace its child
};

Lowered lowering_the_limit(const std::vector<std::string>& environment, const Lowering& lowering)
{
    char path[] = "/tmp/envlist-traced-XXXXXX";
    const int file = mkostemp(path, O_CLOEXEC);
    unlink(path);
    Lowered lowered;
    spawn::Result& result = lowered.result;
    if (write(file, lowering.before.data(), lowering.before.size()) != static_cast<ssize_t>(lowering.before.size()) ||
        lseek(file, 0, SEEK_SET) != 0) {
        lowered.traced = false;
        return lowered;
    }
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(envlist.c_str()), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        dup2(file, STDOUT_FILENO);  // the same open file description as `file`
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(126);
        }
        execve(argv[0], argv, envp.data());  // stops at its start, for the tracer
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);  // stopped at execve
    lowered.traced = WIFSTOPPED(status);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int writes = 0;
    bool in_a_write = false;
    int signal = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // delivered as it came
            continue;
        }
        __ptrace_syscall_info call{};
        ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
        const bool entry = call.op == PTRACE_SYSCALL_INFO_ENTRY;
        const bool write_entry = entry && call.entry.nr == SYS_write && call.entry.args[0] == 1;
        writes += write_entry ? 1 : 0;
        const bool write_returned = call.op == PTRACE_SYSCALL_INFO_EXIT && in_a_write;
        in_a_write = write_entry;
        if (lowering.during_the_write ? write_entry && writes == 2 : write_returned && writes == 1) {
            const off_t position = lseek(file, 0, SEEK_CUR);
            lowered.position = static_cast<std::size_t>(position);
            const auto limit = static_cast<rlim_t>(position + lowering.past);
            const rlimit smaller{limit, limit};
            prlimit(child, RLIMIT_FSIZE, &smaller, nullptr);
        }
        if (write_returned && writes == 2 && !lowering.other_writer.empty()) {
            const std::string& other = lowering.other_writer;
            if (write(file, other.data(), other.size()) != static_cast<ssize_t>(other.size())) {
                result.err = "the other writer's write failed";
            }
        }
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out.resize(static_cast<std::size_t>(lseek(file, 0, SEEK_END)));
    if (pread(file, result.out.data(), result.out.size(), 0) != static_cast<ssize_t>(result.out.size())) {
        result.out = "(unreadable)";
    }
    close(file);
    return lowered;
}

// A write past the file-size limit raises SIGXFSZ, which would end the process: envlist ignores
// it, so a limit lowered while it runs is a failed write like any other, and the run goes on to
// its end and its status.
// - Lowered between two writes: the next write reads it, and the file ends between two
//   characters within it, three-byte ones here, at each place of a character; in a file written
//   over, the old bytes past that stay.
// - Lowered in the middle of a write, after envlist read the limit: envlist cannot know it, and
//   the file ends at the new limit itself, where the kernel stopped the write, inside a character
//   where it falls in one. What envlist wrote stays as it is: another writer that shares the
//   descriptor and writes next keeps every byte it wrote, right after envlist's.
TEST(Listing, AFileSizeLimitLoweredDuringTheRunDoesNotEndIt)
{
    std::string wide = "B=";
    for (int i = 0; i < 30000; ++i) {
        wide += "\xE4\xB8\xAD";
    }
    const std::vector<std::string> ascii = {"A=" + std::string(50000, 'a'), "B=" + std::string(50000, 'b')};
    const std::vector<std::string> cjk = {"A=" + std::string(30000, 'a'), wide};
    const std::string old_bytes(200000, 'p');
    const std::string record = "another writer's record\n";
    const struct {
        const std::vector<std::string>& environment;
        Lowering lowering;
    } rows[] = {
        {cjk, {false, 0, "", ""}},
        {cjk, {false, 6, "", ""}},
        {cjk, {false, 7, "", ""}},
        {cjk, {false, 8, "", ""}},
        {cjk, {false, 7, old_bytes, ""}},
        {cjk, {false, 8, old_bytes, ""}},
        {ascii, {true, 0, "", ""}},
        {ascii, {true, 7, "", ""}},
        {cjk, {true, 1, "", ""}},
        {cjk, {true, 2, "", ""}},
        {cjk, {true, 3, "", ""}},
        {cjk, {true, 1, "", record}},
        {cjk, {true, 2, "", record}},
        {cjk, {true, 0, "", record}},
    };
    for (const auto& row : rows) {
        const Lowering& lowering = row.lowering;
        SCOPED_TRACE(std::string(lowering.during_the_write ? "in a write, " : "between two writes, ") +
                     std::to_string(lowering.past) + " bytes past the descriptor" +
                     (lowering.before.empty() ? "" : ", a file written over") +
                     (lowering.other_writer.empty() ? "" : ", another writer after"));
        const std::string listing = expected_listing::of(row.environment);
        const Lowered lowered = lowering_the_limit(row.environment, lowering);
        const spawn::Result& result = lowered.result;
        if (!lowered.traced) {
            GTEST_SKIP() << "ptrace is not permitted here";
        }
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        ASSERT_GT(lowered.position, 0u) << "the limit was never lowered";
        const std::size_t limit = lowered.position + static_cast<std::size_t>(lowering.past);
        const std::string written = lowering.during_the_write ? listing.substr(0, limit)
                                                              : whole_characters_within(listing, limit);
        std::string expected = written + lowering.other_writer;
        if (expected.size() < lowering.before.size()) {
            expected += lowering.before.substr(expected.size());
        }
        EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes, not " << expected.size()
                                            << "; envlist's end at " << written.size();
    }
}

}  // namespace
