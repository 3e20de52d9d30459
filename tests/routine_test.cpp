// The entry routine over a scripted system: what it writes, what it returns, and every call it
// makes, in order.
#include "expected_listing.h"
#include "fake/fake_winapi.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using fake::Call;
using fake::Op;
using fake::Text;

// Compared with the text of a single recorded print, so the routine must write the whole success
// line, and the whole release line, in one call each.
const Text success = expected_listing::head<Text>();
const Text released = expected_listing::tail<Text>();

// An environment block: each entry and its NUL, then the empty entry that closes the block.
Text block_of(const std::vector<Text>& entries)
{
    // The NULs are part of the Text and count in its size: "A=1" and "B=%u" give 4 + 5 + 1 = 10
    // units, and an empty list gives one NUL. An empty string among the entries would end the
    // block early.
    Text block;
    for (const Text& entry : entries) {
        block += entry;
        block += WCHAR{0};
    }
    block += WCHAR{0};
    return block;
}

int run(const fake::Script& script, std::vector<Text> arguments = {})
{
    // The reset comes first, so that one test can run the routine twice and look at each run's
    // output and calls on their own.
    fake::reset(script);
    std::vector<WCHAR*> argv;
    // By reference: argv points into the strings of `arguments`, which live until the routine
    // returns. Pointers into a loop copy would dangle.
    for (Text& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    WCHAR* envp[] = {nullptr};
    return fake::routine(static_cast<int>(arguments.size()), argv.data(), envp);
}

struct Listing {
    const char* name;
    std::vector<Text> entries;
};

class ListingTest : public testing::TestWithParam<Listing> {};

const WCHAR lone_high[] = {'H', '=', 0xD800, 'x', 0};
const WCHAR lone_low[] = {'L', '=', 0xDC80, 0xDFFF, 0};

// The directive entries come out unchanged only if an entry is printed as data and never used as
// the format.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ListingTest,
    testing::Values(
        Listing{"no_entries", {}},
        Listing{"typical", {TEXT("PATH=C:\\Windows;C:\\Windows\\System32"), TEXT("TEMP=C:\\Temp")}},
        Listing{"block_order_and_duplicates", {TEXT("Z=1"), TEXT("A=2"), TEXT("Z=1"), TEXT("Z=1")}},
        Listing{"hidden_names_empty_values_no_equals",
                {TEXT("=C:=C:\\work"), TEXT("=::=::\\"), TEXT("EMPTY="), TEXT("NOEQUALS"), TEXT("=")}},
        Listing{"format_directives",
                {TEXT("P=%s%d%n%ls%%%"), TEXT("%"), TEXT("%08x%p%S%hs%ls"), TEXT("Q=\\n")}},
        Listing{"beyond_ascii",
                {TEXT("T_B=caf\u00e9"), TEXT("T_C=\u65e5\u672c"), TEXT("T_D=x\U0001F600y"),
                 lone_high, lone_low, TEXT("\u00c5=\u00e5")}}),
    [](const testing::TestParamInfo<Listing>& param) { return std::string(param.param.name); });

TEST_P(ListingTest, WritesEveryEntryInBlockOrderThenReleasesTheBlockOnce)
{
    const std::vector<Text>& entries = GetParam().entries;
    // Must outlive the run: the pointers recorded in the calls are compared with addresses inside
    // it.
    Text block = block_of(entries);
    const Text untouched = block;

    EXPECT_EQ(run({block.data()}), 1);
    EXPECT_EQ(fake::output(), expected_listing::of(entries));
    EXPECT_EQ(block, untouched) << "the block belongs to the system and is never written";

    // Acquire; the success line; each entry written, then measured to reach the next; the release
    // with the block start; the release line. Nothing else, and no last-error read.
    const std::vector<Call>& calls = fake::calls();
    // Stops the test on a wrong count, since the indexing below relies on it. Two entries make 8
    // calls: acquire at 0, success at 1, prints at 2 and 4, lengths at 3 and 5, release at 6, its
    // line at 7.
    ASSERT_EQ(calls.size(), 2 + 2 * entries.size() + 2);
    EXPECT_EQ(calls[0].op, Op::acquire);
    EXPECT_EQ(calls[1].op, Op::print);
    EXPECT_EQ(calls[1].text, success);
    // Walks the block as the routine should. For Z=1, A=2, Z=1, Z=1 the measured offsets are 0, 4,
    // 8 and 12; between equal entries only the pointer tells which one was measured.
    const WCHAR* entry = block.data();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Call& print = calls[2 + 2 * i];
        const Call& length = calls[3 + 2 * i];
        EXPECT_EQ(print.op, Op::print);
        EXPECT_EQ(print.text, entries[i] + TEXT("\n"));
        EXPECT_EQ(length.op, Op::length);
        EXPECT_EQ(length.pointer, entry);
        entry += entries[i].size() + 1;
    }
    const Call& release = calls[calls.size() - 2];
    EXPECT_EQ(release.op, Op::release);
    EXPECT_EQ(release.pointer, block.data()) << "released through the pointer the system gave";
    EXPECT_EQ(calls.back().op, Op::print);
    EXPECT_EQ(calls.back().text, released);
}

TEST_P(ListingTest, ArgumentsChangeNothing)
{
    Text block = block_of(GetParam().entries);
    ASSERT_EQ(run({block.data()}), 1);
    // Taken before the second run, which resets the fake.
    const Text plain = fake::output();
    EXPECT_EQ(run({block.data()}, {TEXT("envlist.exe"), TEXT("--help"), TEXT("%s%n"), TEXT("/?")}), 1);
    EXPECT_EQ(fake::output(), plain);
}

// Error codes as the two failure lines write them: signed after a failed acquisition, unsigned
// after a failed release.
struct ErrorCode {
    // Both spellings are written out, not computed here. They part from 0x80000000 up: 0x80070008
    // is 2147942408 unsigned, and less 4294967296 it is -2147024888.
    DWORD code;
    const WCHAR* as_signed;
    const WCHAR* as_unsigned;
};

class FailureTest : public testing::TestWithParam<ErrorCode> {};

INSTANTIATE_TEST_SUITE_P(
    Codes, FailureTest,
    testing::Values(ErrorCode{8, TEXT("8"), TEXT("8")}, ErrorCode{0, TEXT("0"), TEXT("0")},
                    ErrorCode{87, TEXT("87"), TEXT("87")},
                    ErrorCode{0x7FFFFFFF, TEXT("2147483647"), TEXT("2147483647")},
                    ErrorCode{0x80070008, TEXT("-2147024888"), TEXT("2147942408")},
                    ErrorCode{0xFFFFFFFF, TEXT("-1"), TEXT("4294967295")}),
    [](const testing::TestParamInfo<ErrorCode>& param) {
        return "code_" + std::to_string(param.param.code);
    });

TEST_P(FailureTest, FailedAcquisitionWritesOneLineReturnsZeroAndReleasesNothing)
{
    fake::Script script;
    // The script gets no block, and that is what makes the acquisition fail. With code 0 the
    // routine must still report failure, so the code cannot be its test for success.
    script.acquire_error = GetParam().code;
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(fake::output(),
              expected_listing::text<Text>(expected_listing::acquisition_failed) + GetParam().as_signed + TEXT("\n"));
    const std::vector<Call>& calls = fake::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, Op::acquire);
    EXPECT_EQ(calls[1].op, Op::last_error) << "the code is read at once, before anything else";
    EXPECT_EQ(calls[2].op, Op::print);
}

TEST_P(FailureTest, FailedReleaseKeepsTheListingAndStillReturnsOne)
{
    const std::vector<Text> entries = {TEXT("A=1"), TEXT("B=%u")};
    Text block = block_of(entries);
    fake::Script script;
    script.block = block.data();
    // The zero result marks the failure, whatever the code: code 0 must still give the failure
    // line.
    script.release_result = 0;
    script.release_error = GetParam().code;
    EXPECT_EQ(run(script), 1);
    EXPECT_EQ(fake::output(), success + expected_listing::lines(entries) +
                                  expected_listing::text<Text>(expected_listing::release_failed) +
                                  GetParam().as_unsigned + TEXT("\n"));
    const std::vector<Call>& calls = fake::calls();
    // Keeps size() - 3, which is unsigned, from wrapping round. Counting from the end leaves the
    // checks independent of the number of entries.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].op, Op::release);
    EXPECT_EQ(calls[calls.size() - 3].pointer, block.data());
    EXPECT_EQ(calls[calls.size() - 2].op, Op::last_error) << "the code is read at once";
    EXPECT_EQ(calls.back().op, Op::print);
}

}  // namespace
