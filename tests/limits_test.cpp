// The real envlist at the edges: address-space limits, the kernel's limits on what a process
// starts with, random environments, valgrind, and every way its output can fail.
#include "expected_listing.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string envlist = ENVLIST_BINARY;
const std::string envlist_dynamic = ENVLIST_DYNAMIC_BINARY;
const std::string block_probe = ENVLIST_BLOCK_PROBE;
const std::string acquisition_failed = std::string(expected_listing::acquisition_failed) + "8\n";

std::vector<std::string> large_environment()
{
    std::vector<std::string> environment;
    for (int i = 0; i < 1000; ++i) {
        environment.push_back("LARGE_" + std::to_string(i) + "=" +
                              std::string(1300, static_cast<char>('a' + i % 26)) + "\xC3\xA9\xFF");
    }
    return environment;
}

// Under every address-space limit, envlist either lists everything, or reports that the block
// could not be obtained and nothing else, or does not start at all: no crash, no partial listing,
// no stray line.
#ifdef ENVLIST_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(AddressSpaceLimit, EveryLimitEndsInOneOfTheThreeOutcomes)
{
    if (sanitized) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit swept here";
    }
    const std::vector<std::string> environment = large_environment();
    const std::string listing = expected_listing::of(environment);

    // The smallest limit (to 64 KiB) under which the whole listing comes out.
    long low = 64 << 10;
    long high = 256L << 20;
    ASSERT_EQ(spawn::run(envlist, {}, environment, {spawn::Output::pipe, high}).out, listing);
    while (high - low > (64 << 10)) {
        const long middle = (low + high) / 2;
        const spawn::Result r = spawn::run(envlist, {}, environment, {spawn::Output::pipe, middle});
        (r.exited && r.status == 1 && r.out == listing ? high : low) = middle;
    }

    int listed = 0;
    int failed = 0;
    int not_started = 0;
    bool not_started_seen = false;
    // From well below that limit to a little above it, in steps of 16 KiB, largest first.
    for (long limit = high + (1 << 20); limit > std::max(high - (24L << 20), 1L << 20); limit -= 16 << 10) {
        const spawn::Result r = spawn::run(envlist, {}, environment, {spawn::Output::pipe, limit});
        SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
        if (r.exited && r.status == 1 && r.out == listing) {
            ++listed;
            EXPECT_FALSE(not_started_seen) << "ran under a smaller limit than one it could not start under";
        } else if (r.exited && r.status == 0 && r.out == acquisition_failed) {
            ++failed;
            EXPECT_FALSE(not_started_seen) << "ran under a smaller limit than one it could not start under";
        } else {
            // Not started: execve refused, the kernel gave up on the new image, or the C
            // library's own start-up could not set up thread storage, all before any of envlist
            // ran; and only below every limit under which it ran.
            EXPECT_EQ(r.out, "") << "status " << r.status << ", signal " << r.signal;
            const bool runtime_refused =
                r.exited && r.status == 127 && r.err == "Fatal glibc error: Cannot allocate TLS block\n";
            EXPECT_TRUE(!r.started || r.signal == SIGKILL || r.signal == SIGSEGV || runtime_refused)
                << "status " << r.status << ", signal " << r.signal << ", " << r.err;
            ++not_started;
            not_started_seen = true;
            continue;
        }
        EXPECT_EQ(r.err, "");
    }
    std::printf("limits swept: %d listed, %d acquisition failed, %d not started\n", listed, failed, not_started);
    EXPECT_GT(listed, 0);
    EXPECT_GT(failed, 0) << "no limit let envlist start and then refused it the block";
}

// Runs envlist with `environment` and expects it listed byte for byte.
void expect_listed(const std::vector<std::string>& environment)
{
    const spawn::Result r = spawn::run(envlist, {}, environment);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected_listing::of(environment)) << "listing differs, " << r.out.size() << " bytes";
}

// Whether the kernel starts envlist with this environment at all.
bool starts(const std::vector<std::string>& environment)
{
    return spawn::run(envlist, {}, environment).started;
}

TEST(KernelLimits, TheLargestEnvironmentTheKernelStartsAProcessWith)
{
    // Entries of 4 KiB, as many as the kernel takes, then filled up with smaller ones.
    std::vector<std::string> environment;
    for (std::size_t size : {std::size_t{4096}, std::size_t{256}, std::size_t{16}}) {
        std::size_t low = 0;
        std::size_t high = 8192;
        const std::size_t base = environment.size();
        auto with = [&](std::size_t n) {
            std::vector<std::string> e(environment.begin(), environment.begin() + static_cast<long>(base));
            for (std::size_t i = 0; i < n; ++i) {
                e.push_back("K" + std::to_string(size) + "_" + std::to_string(i) + "=" + std::string(size, 'k'));
            }
            return e;
        };
        while (high - low > 1) {
            const std::size_t middle = (low + high) / 2;
            (starts(with(middle)) ? low : high) = middle;
        }
        environment = with(low);
    }
    std::size_t bytes = 0;
    for (const std::string& s : environment) {
        bytes += s.size() + 1;
    }
    std::printf("largest environment started: %zu entries, %zu bytes\n", environment.size(), bytes);
    ASSERT_GT(bytes, std::size_t{100000});
    expect_listed(environment);
}

TEST(KernelLimits, EntriesOfTheLargestLengthAString)
{
    // 128 KiB with the NUL: the longest string the kernel passes.
    std::vector<std::string> environment;
    for (int i = 0; i < 8; ++i) {
        std::string entry = "S" + std::to_string(i) + "=";
        while (entry.size() < 131071) {
            entry += i % 2 == 0 ? "x" : "\xE6\x97\xA5";
        }
        entry.resize(131071);  // may cut a character: its bytes are kept all the same
        environment.push_back(entry);
    }
    ASSERT_TRUE(starts(environment));
    expect_listed(environment);
}

TEST(KernelLimits, TensOfThousandsOfTinyEntries)
{
    std::vector<std::string> environment;
    for (int i = 0; i < 40000; ++i) {
        environment.push_back(i % 7 == 0 ? "=" : "t" + std::to_string(i) + "=" + std::to_string(i % 10));
    }
    ASSERT_TRUE(starts(environment));
    expect_listed(environment);
}

TEST(RandomEnvironments, EveryEntryComesOutAsHandedIn)
{
    std::mt19937 random(987654321);
    int tried = 0;
    std::size_t bytes_tried = 0;
    for (; tried < 300; ++tried) {
        std::vector<std::string> environment;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            std::string entry;
            const int kind = static_cast<int>(random() % 10);
            if (kind == 0 && !environment.empty()) {
                entry = environment[random() % environment.size()];  // a duplicate
            } else {
                if (kind == 1) {
                    entry = "=";
                }
                const std::size_t length = 1 + random() % (kind == 2 ? 3000 : 40);
                while (entry.size() < length) {
                    entry += static_cast<char>(1 + random() % 255);
                }
            }
            environment.push_back(entry);
            bytes_tried += entry.size() + 1;
        }
        SCOPED_TRACE("environment " + std::to_string(tried));
        expect_listed(environment);
        if (HasFailure()) {
            break;
        }
    }
    std::printf("random environments: %d tried, %zu bytes\n", tried, bytes_tried);
}

// valgrind follows allocations only through a shared C library, so it runs the same program
// linked dynamically: over a small environment, whose block lies on the heap with little after
// it, and over a large one, whose block is mapped on its own.
TEST(Valgrind, NoErrorNoLeakAndTheBlockReleasedOnce)
{
    if (sanitized) {
        GTEST_SKIP() << "valgrind does not run programs built with AddressSanitizer";
    }
    struct stat info {};
    if (stat("/usr/bin/valgrind", &info) != 0) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const std::vector<std::string> small = {"A=1", "B=caf\xC3\xA9", "C=\xFF"};
    for (const std::vector<std::string>& environment : {small, large_environment()}) {
        SCOPED_TRACE(std::to_string(environment.size()) + " entries");
        const spawn::Result r = spawn::run("/usr/bin/valgrind",
                                           {"--quiet", "--error-exitcode=99", "--leak-check=full",
                                            "--errors-for-leak-kinds=definite,indirect,possible", envlist_dynamic},
                                           environment);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "");
        // valgrind rebuilds the environment it hands the program, in an order of its own and with
        // entries of its own: every handed-in entry must come out whole on a line of its own, before
        // the one release line.
        const std::string released = expected_listing::tail();
        ASSERT_GE(r.out.size(), released.size());
        EXPECT_EQ(r.out.find("FreeEnvironmentStrings()"), r.out.size() - released.size()) << "released once, last";
        for (const std::string& entry : environment) {
            ASSERT_NE(r.out.find("\n" + entry + "\n"), std::string::npos) << entry.substr(0, 20);
        }
    }
}

TEST(OutputFault, APipeClosedBeforeTheFirstWrite)
{
    const spawn::Result r = spawn::run(envlist, {}, large_environment(), {spawn::Output::reader_gone});
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The scans read whole vectors; on blocks built from exact small environments (a last entry of
// every length up to a few hundred units, so that nothing valgrind adds comes after it), none of
// those reads may leave the block's allocation.
TEST(Valgrind, VectorScansStayInsideTheBlock)
{
    if (sanitized) {
        GTEST_SKIP() << "valgrind does not run programs built with AddressSanitizer";
    }
    struct stat info {};
    if (stat("/usr/bin/valgrind", &info) != 0) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const spawn::Result r =
        spawn::run("/usr/bin/valgrind", {"--quiet", "--error-exitcode=99", block_probe}, {"X=1"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
}

}  // namespace
