// The C runtime's wide formatted output, on Linux: wprintf to standard output as UTF-8.
//
// Output is gathered in one buffer and handed to write(2) when the buffer fills and when the
// start-up flushes before exit, so a listing costs a few system calls, not one a line. A failed
// write is not reported to the caller; it loses what it was writing and the run goes on.
#include "layer.h"

#include <cerrno>
#include <cstdarg>
#include <poll.h>
#include <unistd.h>

namespace winapi {
namespace {

constexpr std::size_t buffer_size = 64 * 1024;
char buffer[buffer_size];
std::size_t used = 0;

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

void put(const char* data, std::size_t size)
{
    if (size > buffer_size - used) {
        flush_output();
    }
    for (std::size_t i = 0; i < size; ++i) {
        buffer[used + i] = data[i];
    }
    used += size;
}

// Writes one character of a format's literal text (a surrogate pair is one) and moves past it.
void put_character(const WCHAR*& text)
{
    if (buffer_size - used < 4) {
        flush_output();
    }
    used += encode_character(text, buffer + used);
}

// Writes a wide string up to its NUL; returns its length in code units.
int put_text(const WCHAR* text)
{
    const WCHAR* const start = text;
    while (*text != 0) {
        if (buffer_size - used < 4) {
            flush_output();
        }
        used += encode_utf16(text, buffer + used, buffer_size - used);
    }
    return static_cast<int>(text - start);
}

// Writes a decimal number; returns how many characters it took.
int put_decimal(unsigned long long value, bool negative)
{
    char digits[24];
    char* start = digits + sizeof digits;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) {
        *--start = '-';
    }
    const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - start);
    put(start, length);
    return static_cast<int>(length);
}

}  // namespace

void flush_output()
{
    write_all(buffer, used);
    used = 0;
}

}  // namespace winapi

int wprintf(const WCHAR* format, ...)
{
    using namespace winapi;
    va_list arguments;
    va_start(arguments, format);
    int count = 0;  // code units written, as the runtime counts them
    const WCHAR* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            const WCHAR* start = p;
            put_character(p);
            count += static_cast<int>(p - start);
            continue;
        }
        // A directive: "%%", "%s" or "%ls" (a wide string), "%d", "%u". Anything else is written
        // as it stands and takes no argument, so no argument is read that was not given.
        const WCHAR* next = p + 1;
        if (*next == u'l' && next[1] == u's') {
            ++next;
        }
        switch (*next) {
        case u'%':
            if (next == p + 1) {
                put("%", 1);
                ++count;
                p = next + 1;
                continue;
            }
            break;
        case u's': {
            const WCHAR* text = va_arg(arguments, const WCHAR*);
            count += put_text(text != nullptr ? text : u"(null)");
            p = next + 1;
            continue;
        }
        case u'd':
            if (next == p + 1) {
                const int value = va_arg(arguments, int);
                const bool negative = value < 0;
                const unsigned long long magnitude =
                    negative ? 0ULL - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
                count += put_decimal(magnitude, negative);
                p = next + 1;
                continue;
            }
            break;
        case u'u':
            if (next == p + 1) {
                count += put_decimal(va_arg(arguments, unsigned), false);
                p = next + 1;
                continue;
            }
            break;
        default:
            break;
        }
        put("%", 1);
        ++count;
        ++p;
    }
    va_end(arguments);
    return count;
}
