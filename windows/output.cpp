// wprintf in envlist.exe: envlist's own formatted output, in place of the runtime's (bind_wprintf.h).
//
// The runtime's text modes convert wide text in chunks of their own and split a surrogate pair
// that falls on a chunk's edge, or stop at the first character the "C" locale cannot hold. So
// envlist.exe formats and converts its output itself and hands it to the system directly:
//  - to a console, the 16-bit text itself through WriteConsoleW, which shows every character
//    the console can;
//  - to anything else (a file, a pipe, a device), UTF-8 through WriteFile.
// A console is a console however its handle was opened: one opened for writing only (cmd's
// "> CON") refuses GetConsoleMode, which needs read access, but takes WriteConsoleW.
// Either way every line feed is written as CR LF, as the runtime's text mode writes it, and a
// lone surrogate, which has no UTF-8 form, is U+FFFD in UTF-8. Output is gathered in a buffer
// and written when it fills and when the process exits; each wprintf call holds the output for
// the whole of its text, as the runtime locks its stream. A write that takes only part is resumed
// where it stopped; one that takes nothing (a non-blocking pipe that is full) waits a millisecond
// first. Where there is no standard output (no handle, an invalid one) the output is dropped;
// where a write fails (a closed pipe or console, a full disk), it ends the output: nothing more is
// written in this run, so a reader gets an exact prefix of the listing, never a hole. The run goes
// on either way; nothing here can end the process.
// The system calls that find and write standard output (GetStdHandle, GetFileType,
// GetConsoleMode, WriteConsoleW, WriteFile) are the tests' seam: they build this file again with
// those bound to a script (tests/windows/output_seam.h), for devices and failures Wine cannot make.
#include <windows.h>

#include <cstdarg>
#include <cstdlib>

#include "output.h"
#include "encode.h"

namespace {

using text::Unit;

HANDLE output_handle = nullptr;
SRWLOCK output_lock = SRWLOCK_INIT;

// Set at the first write that fails; from then on nothing is written.
bool output_lost = false;

// Writes all of [data, data + size) with WriteFile. A write that succeeds with fewer bytes than
// asked goes on from where it stopped; one that took none (a full non-blocking pipe) first gives
// the reader a millisecond. A failure ends the output.
void write_file(const char* data, std::size_t size)
{
    while (size > 0 && !output_lost) {
        const DWORD part = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
        DWORD written = 0;
        if (!WriteFile(output_handle, data, part, &written, nullptr) || written > part) {
            output_lost = true;
        } else if (written == 0) {
            Sleep(1);
        } else {
            data += written;
            size -= written;
        }
    }
}

// Writes all of [data, data + size) with WriteConsoleW; a failure, or a write that takes nothing,
// ends the output.
void write_console(const Unit* data, std::size_t size)
{
    while (size > 0 && !output_lost) {
        const DWORD part = size < 16384 ? static_cast<DWORD>(size) : 16384;
        DWORD written = 0;
        if (!WriteConsoleW(output_handle, data, part, &written, nullptr) || written == 0 || written > part) {
            output_lost = true;
        } else {
            data += written;
            size -= written;
        }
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
    AcquireSRWLockExclusive(&output_lock);
    if (kind == Kind::console) {
        console_output.flush();
    } else if (kind == Kind::file) {
        file_output.flush();
    }
    ReleaseSRWLockExclusive(&output_lock);
}

// Whether `handle` is a console: one with a console mode, or a character device that takes
// WriteConsoleW (an empty write, which shows nothing), as a console opened for writing only does.
// Other character devices, such as NUL, refuse WriteConsoleW and are written as files.
bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        return true;
    }
    DWORD written = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && WriteConsoleW(handle, L"", 0, &written, nullptr);
}

// What standard output is, found once, at the first output.
Kind standard_output()
{
    if (kind == Kind::unknown) {
        output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (output_handle == nullptr || output_handle == INVALID_HANDLE_VALUE) {
            kind = Kind::none;
        } else if (is_console(output_handle)) {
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

int windows_platform::wprintf(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int count = 0;
    AcquireSRWLockExclusive(&output_lock);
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
    ReleaseSRWLockExclusive(&output_lock);
    va_end(arguments);
    return count;
}
