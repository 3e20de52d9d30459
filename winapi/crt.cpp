// The C runtime's wide formatted output, on Linux: wprintf to standard output as UTF-8.
//
// envlist's own formatter and UTF-8 output (text/) gather the output in one buffer, handed to
// write(2) when it fills and when the start-up flushes before exit, so a listing costs a few
// system calls, not one a line. Each call holds the output for the whole of its text, as the
// Windows runtime locks its stream, so lines of two threads never mix. A failed write is not
// reported to the caller and the run goes on, but it ends the output: nothing more is written in
// this run, so what a reader gets is always an exact prefix of what was printed, never a hole.
#include "layer.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace winapi {
namespace {

// Set at the first write that fails for good; from then on nothing is written.
bool output_lost = false;

// Writes all of [data, data + size) to standard output, through partial writes, interrupted
// calls and a non-blocking descriptor; gives up for good on any other error.
void write_all(const char* data, std::size_t size)
{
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
