// The C runtime's wide formatted output, on Linux: wprintf to standard output as UTF-8.
//
// envlist's own formatter and UTF-8 output (text/) gather the output in one buffer, handed to
// write(2) when it fills and when the start-up flushes before exit, so a listing costs a few
// system calls, not one a line. A failed write is not reported to the caller; it loses what it
// was writing and the run goes on.
#include "layer.h"

#include <cerrno>
#include <cstdarg>
#include <poll.h>
#include <unistd.h>

namespace winapi {
namespace {

// Writes all of [data, data + size) to standard output, through partial writes, interrupted
// calls and a non-blocking descriptor; gives up on any other error.
void write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                return;
            }
        } else {
            return;
        }
    }
}

text::Utf8Output<text::linux_form> standard_output(write_all);

}  // namespace

void flush_output()
{
    standard_output.flush();
}

}  // namespace winapi

int wprintf(const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int count = text::format(winapi::standard_output, format, arguments);
    va_end(arguments);
    return count;
}
