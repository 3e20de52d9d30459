// The Linux wprintf's output when standard output misbehaves or is shared: each case runs in a
// child of its own, since a failed write ends the output for the rest of the process.
#include "../linux/layer.h"
#include "in_child.h"
#include "two_threads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` in a child with standard output a new memory file; returns what the child reports
// (empty when all held) and, in `written`, what the file holds after the child has ended.
std::string printed_in_child(std::string (*body)(), std::string& written)
{
    const int file = memfd_create("envlist-output", 0);
    if (file < 0) {
        return "no memory file";
    }
    std::string failure = testing_child::in_child([&] {
        dup2(file, STDOUT_FILENO);
        return body();
    });
    written.assign(static_cast<std::size_t>(lseek(file, 0, SEEK_END)), '\0');
    if (pread(file, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) {
        failure += " (memory file unreadable)";
    }
    close(file);
    return failure;
}

std::string two_threads_print()
{
    auto print = [](int t) {
        for (int i = 0; i < two_threads::lines_each; ++i) {
            const std::u16string line = two_threads::line_of<char16_t>(t, i);
            wprintf(u"%ls\n", line.c_str());
        }
    };
    std::thread other(print, 1);
    print(0);
    other.join();
    linux_platform::flush_output();
    return "";
}

// wprintf holds its output for the whole of each call, as the Windows runtime locks its stream:
// two threads' lines come out whole, each thread's in its order, none lost.
TEST(Output, TwoThreadsWritingAtOnceGetWholeLinesNoneLost)
{
    std::string written;
    ASSERT_EQ(printed_in_child(two_threads_print, written), "");
    EXPECT_EQ(two_threads::fault_in<char16_t>(written, "\n"), "");
}

// Standard output refuses the first write (a descriptor open for reading only), then is the
// memory file again: nothing more may reach it, or the reader would see a hole.
std::string output_after_a_failed_write()
{
    const int saved = dup(STDOUT_FILENO);
    const int read_only = open("/dev/null", O_RDONLY);
    dup2(read_only, STDOUT_FILENO);
    const std::u16string big(100000, u'x');  // more than the buffer: a write is due, and fails
    wprintf(u"%ls\n", big.c_str());
    dup2(saved, STDOUT_FILENO);
    wprintf(u"after\n");
    linux_platform::flush_output();
    return "";
}

TEST(Output, OnceAWriteHasFailedNothingMoreIsWritten)
{
    std::string written;
    ASSERT_EQ(printed_in_child(output_after_a_failed_write, written), "");
    EXPECT_EQ(written, "") << "written after the failure: " << written.size() << " bytes";
}

}  // namespace
