// wprintf in envlist.exe: envlist's own formatted output, in place of the runtime's (seam.h).
//
// The runtime's text modes convert wide text in chunks of their own and split a surrogate pair
// that falls on a chunk's edge, or stop at the first character the "C" locale cannot hold. So
// envlist.exe formats and converts its output itself and hands it to the system directly:
//  - to a console, the 16-bit text itself through WriteConsoleW, which shows every character
//    the console can;
//  - to anything else (a file, a pipe, a device), UTF-8 through WriteFile.
// Either way every line feed is written as CR LF, as the runtime's text mode writes it, and a
// lone surrogate, which has no UTF-8 form, is U+FFFD in UTF-8. Output is gathered in a buffer
// and written when it fills and when the process exits. Where there is no standard output (no
// handle, an invalid one) or a write fails (a closed pipe or console), the output is lost and
// the run goes on as if it had been written; nothing here can end the process.
#include <windows.h>

#include <cstdarg>
#include <cstdlib>

#include "output.h"
#include "text.h"

namespace {

using text::Unit;

HANDLE output_handle = nullptr;

// Writes all of [data, data + size) with WriteFile; gives up at the first failure.
void write_file(const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
        DWORD written = 0;
        if (!WriteFile(output_handle, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        size -= written;
    }
}

// Writes all of [data, data + size) with WriteConsoleW; gives up at the first failure.
void write_console(const Unit* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size < 16384 ? static_cast<DWORD>(size) : 16384;
        DWORD written = 0;
        if (!WriteConsoleW(output_handle, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        size -= written;
    }
}

bool is_high_surrogate(Unit unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Output to a console: the text as it is, with line feeds as CR LF. A pair is never split
// between two writes: a high surrogate at the end of the buffer waits for the next one.
class ConsoleOutput {
public:
    std::size_t string(const Unit* text)
    {
        const Unit* p = text;
        while (*p != 0) {
            put(*p++);
        }
        return static_cast<std::size_t>(p - text);
    }
    void units(const Unit* begin, const Unit* end)
    {
        while (begin != end) {
            put(*begin++);
        }
    }
    void ascii(const char* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            put(static_cast<Unit>(static_cast<unsigned char>(bytes[i])));
        }
    }
    // Everything; at exit a lone high surrogate at the end goes too (the console shows U+FFFD).
    void flush() { drain(0); }

private:
    static constexpr std::size_t buffer_units = 16384;

    void put(Unit unit)
    {
        if (buffer_units - used_ < 2) {
            drain(is_high_surrogate(buffer_[used_ - 1]) ? 1 : 0);
        }
        if (unit == u'\n') {
            buffer_[used_++] = u'\r';
        }
        buffer_[used_++] = unit;
    }

    // Writes all but the last `keep` units and moves those to the front.
    void drain(std::size_t keep)
    {
        write_console(buffer_, used_ - keep);
        for (std::size_t i = 0; i < keep; ++i) {
            buffer_[i] = buffer_[used_ - keep + i];
        }
        used_ = keep;
    }

    std::size_t used_ = 0;
    Unit buffer_[buffer_units];
};

// No standard output: formatting still counts what would have been written.
struct NoOutput {
    static std::size_t string(const Unit* text)
    {
        const Unit* p = text;
        while (*p != 0) {
            ++p;
        }
        return static_cast<std::size_t>(p - text);
    }
    static void units(const Unit*, const Unit*) {}
    static void ascii(const char*, std::size_t) {}
};

enum class Kind { unknown, none, console, file };

Kind kind = Kind::unknown;
ConsoleOutput console_output;
text::Utf8Output<text::windows_form> file_output(write_file);
NoOutput no_output;

void flush_at_exit()
{
    if (kind == Kind::console) {
        console_output.flush();
    } else if (kind == Kind::file) {
        file_output.flush();
    }
}

// What standard output is, found once, at the first output.
Kind standard_output()
{
    if (kind == Kind::unknown) {
        output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (output_handle == nullptr || output_handle == INVALID_HANDLE_VALUE) {
            kind = Kind::none;
        } else if (GetConsoleMode(output_handle, &mode)) {
            kind = Kind::console;
        } else {
            kind = Kind::file;
        }
        if (kind != Kind::none) {
            std::atexit(flush_at_exit);
        }
    }
    return kind;
}

}  // namespace

int win32::wprintf(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int count = 0;
    switch (standard_output()) {
    case Kind::console:
        count = text::format(console_output, format, arguments);
        break;
    case Kind::file:
        count = text::format(file_output, format, arguments);
        break;
    case Kind::none:
    case Kind::unknown:
        count = text::format(no_output, format, arguments);
        break;
    }
    va_end(arguments);
    return count;
}
