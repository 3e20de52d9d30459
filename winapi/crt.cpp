// The C runtime's wide formatted output, on Linux: wprintf to standard output as UTF-8.
//
// envlist's own formatter and UTF-8 output (text/) gather the output in one buffer, handed to
// write(2) when it fills and when the start-up flushes before exit, so a listing costs a few
// system calls, not one a line. Each call holds the output for the whole of its text, as the
// Windows runtime locks its stream, so lines of two threads never mix. A failed write is not
// reported to the caller and the run goes on, but it ends the output: nothing more is written in
// this run, so what a reader gets is always an exact prefix of what was printed, never a hole.
// A regular file under a file-size limit takes the output up to the last whole character within
// the limit, never part of one, a character being what the decoder takes as one: a valid UTF-8
// sequence, or else one byte; where another limit stops a write inside a character, that part of
// it is taken back from the file's end.
#include "layer.h"
#include "output_cut.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {
namespace {

// Set at the first write that fails for good; from then on nothing is written.
bool output_lost = false;

// Standard output as a regular file, looked at once: whether a file-size limit applies to it, and
// whether it is appended to.
struct OutputFile {
    bool regular = false;
    bool append = false;
};

OutputFile output_file()
{
    struct stat file {};
    if (fstat(STDOUT_FILENO, &file) != 0 || !S_ISREG(file.st_mode)) {
        return {};
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return {true, flags >= 0 && (flags & O_APPEND) != 0};
}

// How much of [data, data + size) standard output can take: all of it, or where it is a file under
// a size limit, the bytes up to the last character within the limit (output_cut.h). The limit is
// read at every write, so that one lowered while the program runs (prlimit) holds from the next
// write on; the file's end is where an appended file takes the write, the descriptor's offset
// where any other does.
const OutputFile& standard_output_file()
{
    static const OutputFile output = output_file();
    return output;
}

std::size_t room_for(const char* data, std::size_t size)
{
    const OutputFile& output = standard_output_file();
    rlimit limit{};
    if (!output.regular || getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return size;
    }
    struct stat file {};
    const off_t at = output.append ? (fstat(STDOUT_FILENO, &file) == 0 ? file.st_size : -1)
                                   : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0) {
        return size;
    }
    return room_within_limit(data, size, static_cast<std::uint64_t>(at), limit.rlim_cur);
}

// Where a write to a regular file has failed for good after the first `written` bytes of [data,
// data + size) went in, the last of them by a short write that left the descriptor at `short_end`:
// a limit that is no limit of the process (the largest file its file system allows, a descriptor
// opened without large-file support, a full disk) may have let the kernel take the write up to
// it, inside a character. Where those bytes are still the file's last (nothing has moved the
// descriptor since, and the file ends where it stands), the part of a character at its end is taken
// back, and the descriptor moved back with it, so that the file ends between two characters and
// whoever writes through the descriptor next leaves no hole.
void take_back_part_of_a_character(const char* data, std::size_t size, std::size_t written, off_t short_end)
{
    const OutputFile& output = standard_output_file();
    if (!output.regular || short_end < 0) {
        return;
    }
    const std::size_t whole = room_within_limit(data, size, 0, written);
    const std::size_t part = written - whole;  // at most three bytes
    struct stat file {};
    if (part == 0 || lseek(STDOUT_FILENO, 0, SEEK_CUR) != short_end || fstat(STDOUT_FILENO, &file) != 0 ||
        file.st_size != short_end) {
        return;
    }
    const off_t end = short_end - static_cast<off_t>(part);
    if (ftruncate(STDOUT_FILENO, end) == 0 && !output.append) {
        lseek(STDOUT_FILENO, end, SEEK_SET);
    }
}

// Writes all of [data, data + size) to standard output, through partial writes, interrupted
// calls and a non-blocking descriptor; gives up for good on any other error, and after the last
// whole character that a file-size limit leaves room for.
void write_all(const char* data, std::size_t size)
{
    const std::size_t room = room_for(data, size);
    const bool cut = room < size;
    size = room;
    const char* const start = data;
    const std::size_t total = size;
    off_t short_end = -1;  // where the descriptor stood after the last short write to a file
    while (size > 0 && !output_lost) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            if (size > 0 && standard_output_file().regular) {
                short_end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                output_lost = true;
            }
        } else {
            output_lost = true;
            take_back_part_of_a_character(start, total, static_cast<std::size_t>(data - start), short_end);
        }
    }
    if (cut) {
        output_lost = true;
    }
}

std::mutex output_lock;
text::Utf8Output<text::linux_form> standard_output(write_all);

}  // namespace

void flush_output()
{
    const std::lock_guard<std::mutex> hold(output_lock);
    standard_output.flush();
}

}  // namespace winapi

int wprintf(const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::lock_guard<std::mutex> hold(winapi::output_lock);
    const int count = text::format(winapi::standard_output, format, arguments);
    va_end(arguments);
    return count;
}
