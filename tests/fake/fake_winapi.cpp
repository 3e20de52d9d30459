/*
 * Plays back one scripted run of the Windows calls and keeps a record of it. The script, the call
 * log and the last-error code are globals that all the operations share, so a test calls reset
 * before running the routine, then reads calls or output. Each operation logs itself first; all
 * but GetLastError then overwrite the last-error code.
 */
#include "fake_winapi.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace fake {
namespace {

Script current;
std::vector<Call> log;
DWORD last_error = poison;

Text decimal(unsigned long long magnitude, bool negative)
{
    // The do-while gives zero its one digit, "0"; the sign goes in last, ahead of the digits.
    Text digits;
    do {
        digits.insert(digits.begin(), static_cast<WCHAR>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits.insert(digits.begin(), static_cast<WCHAR>('-'));
    }
    return digits;
}

}  // namespace

void reset(const Script& script)
{
    current = script;
    log.clear();
    last_error = poison;
}

// Refers to the live log: later calls lengthen it and reset empties it.
const std::vector<Call>& calls()
{
    return log;
}

Text output()
{
    Text all;
    for (const Call& call : log) {
        if (call.op == Op::print) {
            all += call.text;
        }
    }
    return all;
}

LPWCH GetEnvironmentStringsW()
{
    log.push_back({Op::acquire, nullptr, {}});
    last_error = current.block == nullptr ? current.acquire_error : poison;
    return current.block;
}

BOOL FreeEnvironmentStringsW(LPWCH block)
{
    log.push_back({Op::release, block, {}});
    last_error = current.release_result == 0 ? current.release_error : poison;
    return current.release_result;
}

int lstrlenW(LPCWSTR string)
{
    log.push_back({Op::length, string, {}});
    last_error = poison;
    return static_cast<int>(std::char_traits<WCHAR>::length(string));
}

DWORD GetLastError()
{
    // Logged but the code stays, so a second read returns the same value.
    log.push_back({Op::last_error, nullptr, {}});
    return last_error;
}

// Renders only the directives the routine is meant to use, whose meaning is the same on every
// runtime; any other directive fails the test.
int wprintf(const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Text text;
    for (const WCHAR* p = format; *p != 0; ++p) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        if (p[1] == 0) {
            ADD_FAILURE() << "format ends inside a directive";
            break;
        }
        const Text directive(p + 1, p[1] == 'l' ? 2 : 1);
        if (directive == Text{'%'}) {
            text += '%';
        } else if (directive == Text{'l', 's'}) {
            text += va_arg(arguments, const WCHAR*);
        } else if (directive == Text{'d'}) {
            const int value = va_arg(arguments, int);
            // Negating after the widening to unsigned keeps the lowest int in range: -2147483648
            // gives the magnitude 2147483648.
            text += decimal(value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                      : static_cast<unsigned long long>(value),
                            value < 0);
        } else if (directive == Text{'u'}) {
            text += decimal(va_arg(arguments, unsigned), false);
        } else {
            ADD_FAILURE() << "format directive that means different things on different runtimes";
        }
        // Stops on the directive's last unit, and the loop's own step moves past it: in "%ls\n" p
        // goes from '%' to 's', then to the line feed.
        p += directive.size();
    }
    va_end(arguments);
    log.push_back({Op::print, format, text});
    last_error = poison;
    return static_cast<int>(text.size());
}

}  // namespace fake
