// The C runtime's wide formatted output, on Linux: wprintf to standard output as UTF-8.
//
// envlist's own formatter and UTF-8 output (text/) gather the output in one buffer, handed to
// write(2) when it fills and when the start-up flushes before exit, so a listing costs a few
// system calls, not one a line. Each call holds the output for the whole of its text, as the
// Windows runtime locks its stream, so lines of two threads never mix. A failed write is not
// reported to the caller and the run goes on, but it ends the output: nothing more is written in
// this run, so what a reader gets is always an exact prefix of what was printed, never a hole
// (where nobody else changes the file meanwhile).
// A regular file under a limit known before the write (its file-size limit, or 2^31 - 1 for a
// descriptor without large-file support) takes the output up to the last whole character within
// the limit, never part of one, a character being what the decoder takes as one: a valid UTF-8
// sequence, or else one byte. Nothing once written is ever taken back: the program never moves,
// shortens or rewrites what a file holds.
#include "layer.h"
#include "output_cut.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linux_platform {
namespace {

// Set at the first write that fails for good; from then on nothing is written.
bool output_lost = false;

// Whether standard output is a regular file, looked at once (at the first write, which holds the
// output's lock): only a regular file has a size limit.
bool output_is_regular_file()
{
    static int regular = -1;
    if (regular < 0) {
        struct stat file {};
        regular = fstat(STDOUT_FILENO, &file) == 0 && S_ISREG(file.st_mode) ? 1 : 0;
    }
    return regular == 1;
}

// The kernel's O_LARGEFILE, which F_GETFL reports but which a 64-bit C library defines as 0. A
// descriptor opened without it (by a 32-bit program that asked for no large-file support, and
// handed down) takes no byte past 2^31 - 1.
#if defined(__x86_64__) || defined(__i386__) || defined(__riscv)
constexpr int large_file_flag = 0100000;
#elif defined(__aarch64__) || defined(__arm__)
constexpr int large_file_flag = 0400000;
#else
constexpr int large_file_flag = 0;  // not known here: no such limit is assumed
#endif
constexpr std::uint64_t largest_without_large_file_support = (std::uint64_t{1} << 31) - 1;

// How much of [data, data + size) standard output can take without a write stopping inside a
// character: all of it, or where it is a regular file under a limit that can be known before the
// write, the bytes up to the last character within that limit (output_cut.h). The limits are the
// soft file-size limit and, for a descriptor without large-file support, 2^31 - 1. Both, and the
// descriptor's flags, are read at every write, so that a limit lowered while the program runs
// (prlimit) holds from the next write on; the file's end is where an appended file takes the
// write, the descriptor's offset where any other does. A limit that cannot be known before the
// write (a full disk, the largest file the file system allows, a limit lowered during the write)
// may stop it inside a character; the bytes written stay as they are.
std::size_t bytes_that_fit(const char* data, std::size_t size)
{
    if (!output_is_regular_file()) {
        return size;
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0) {
        return size;
    }
    std::uint64_t limit = UINT64_MAX;
    rlimit file_size{};
    if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY) {
        limit = file_size.rlim_cur;
    }
    if (large_file_flag != 0 && (flags & large_file_flag) == 0 && largest_without_large_file_support < limit) {
        limit = largest_without_large_file_support;
    }
    if (limit == UINT64_MAX) {
        return size;
    }
    struct stat file {};
    const off_t at = (flags & O_APPEND) != 0 ? (fstat(STDOUT_FILENO, &file) == 0 ? file.st_size : -1)
                                             : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0) {
        return size;
    }
    return bytes_within_limit(data, size, static_cast<std::uint64_t>(at), limit);
}

// Writes all of [data, data + size) to standard output, through partial writes, interrupted
// calls and a non-blocking descriptor; gives up for good on any other error, and after the last
// whole character within a limit known before the write.
void write_all(const char* data, std::size_t size)
{
    const std::size_t fits = bytes_that_fit(data, size);
    const bool cut = fits < size;
    size = fits;
    while (size > 0 && !output_lost) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                output_lost = true;
            }
        } else {
            output_lost = true;
        }
    }
    if (cut) {
        output_lost = true;
    }
}

Lock output_lock;
text::Utf8Output<text::linux_form> standard_output(write_all);

}  // namespace

void flush_output()
{
    const Hold hold(output_lock);
    standard_output.flush();
}

}  // namespace linux_platform

int wprintf(const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const linux_platform::Hold hold(linux_platform::output_lock);
    const int count = text::format(linux_platform::standard_output, format, arguments);
    va_end(arguments);
    return count;
}
