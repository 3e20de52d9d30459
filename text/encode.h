// envlist's own text output, shared by the Linux and the Windows build: the conversion of 16-bit
// text to UTF-8, the formatter behind wprintf, and the buffer that gathers its output.
//
// On Linux the runtime's wprintf is envlist's own (linux/output.cpp); on Windows envlist puts its
// own in place of the runtime's (windows/output.cpp), so that no character is ever lost or split by a
// conversion in the runtime's text mode. Both are this formatter, over the output below or, for a
// Windows console, over envlist.exe's own output of 16-bit text (windows/output.cpp).
#ifndef ENVLIST_TEXT_ENCODE_H
#define ENVLIST_TEXT_ENCODE_H

#include <cstdarg>
#include <cstddef>

namespace text {

// A 16-bit code unit of the platform's wide text.
#ifdef _WIN32
using Unit = wchar_t;
#else
using Unit = char16_t;
#endif
static_assert(sizeof(Unit) == 2, "wide text is 16-bit code units");

// How 16-bit text becomes bytes. Every valid character becomes its UTF-8, and a surrogate pair is
// one character. A lone surrogate has no UTF-8 form:
//  - with `escaped_bytes`, U+DC80..U+DCFF is the Linux layer's escape of a byte that was no UTF-8
//    and becomes that byte again; every other lone surrogate becomes U+FFFD;
//  - without it, every lone surrogate becomes U+FFFD.
// With `crlf`, every line feed is written as CR LF, as a Windows text stream writes it.
struct Form {
    bool escaped_bytes;
    bool crlf;
};

// Where a byte that is no UTF-8 is escaped (the Linux layer's decoder), it becomes U+DC00 + byte.
inline constexpr Unit escape_base = 0xDC00;
inline constexpr Form linux_form{true, false};
inline constexpr Form windows_form{false, true};

// The most bytes that one character takes (a surrogate pair, or U+FFFD for a lone surrogate, or
// CR LF), and that an encoder needs to be given before it writes anything.
inline constexpr std::size_t character_room = 4;

// Encodes from `text` up to its NUL into `out`, writing nothing at or past `end`: it stops at the
// NUL or when the room left before `end` is less than character_room, advances `text` past what it
// encoded and returns the bytes written. While that room is at least character_room and `text` is
// not at its NUL, it encodes at least one character.
template <Form form>
std::size_t encode_string(const Unit*& text, char* out, const char* end);

// Encodes the one character at `text` (a pair is one; `text` must not be at its NUL, and a pair
// is only read as one when its second unit lies before the NUL) into `out`, which has room for
// character_room bytes; advances `text` and returns the bytes written.
template <Form form>
std::size_t encode_character(const Unit*& text, char* out);

// Output gathered in one buffer and handed to `write` when the buffer cannot take the next
// character, and at flush. `write` is handed every byte once, in order; what it does with a
// failure is its own affair.
template <Form form>
class Utf8Output {
public:
    using Write = void (*)(const char* data, std::size_t size);
    static constexpr std::size_t buffer_size = 64 * 1024;

    explicit Utf8Output(Write write) : write_(write) {}

    // A wide string up to its NUL; returns its length in code units.
    std::size_t string(const Unit* text);
    // The wide text [begin, end), which holds no NUL.
    void units(const Unit* begin, const Unit* end);
    // ASCII bytes (no line feed among them), as they stand.
    void ascii(const char* bytes, std::size_t size);
    void flush();

private:
    // Room for `size` bytes at the end of the buffer, flushing first when there is less.
    char* reserve(std::size_t size);

    Write write_;
    std::size_t used_ = 0;
    char buffer_[buffer_size];
};

// The formatting of wprintf, over an output with string, units and ascii as above: literal text,
// "%%", "%s" and "%ls" (a wide string, as Microsoft's runtime reads "%s" in wprintf; a null
// pointer is written "(null)"), "%d" and "%u". Any other '%' is written as it stands and takes no
// argument, so no argument is read that was not given. Returns the code units written.
template <class Output>
int format(Output& output, const Unit* format, std::va_list arguments);

}  // namespace text

namespace text {

// The formatting of wprintf (format, above), over any output that takes wide strings, wide
// literal text and ASCII bytes.

namespace detail {

// A decimal number written backwards from `digits_end` (at most 21 characters, the sign
// included); returns where it begins.
inline char* decimal(unsigned long long value, bool negative, char* digits_end)
{
    char* start = digits_end;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) {
        *--start = '-';
    }
    return start;
}

}  // namespace detail

template <class Output>
int format(Output& output, const Unit* format, std::va_list arguments)
{
    int count = 0;  // code units written, as the runtime counts them
    const Unit* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            const Unit* const start = p;
            while (*p != 0 && *p != u'%') {
                ++p;
            }
            output.units(start, p);
            count += static_cast<int>(p - start);
            continue;
        }
        const Unit* next = p + 1;
        if (*next == u'l' && next[1] == u's') {
            ++next;
        }
        char digits[24];
        char* const digits_end = digits + sizeof digits;
        const char* number = nullptr;
        if (*next == u's') {
            const Unit* string = va_arg(arguments, const Unit*);
            static constexpr Unit null_text[] = {u'(', u'n', u'u', u'l', u'l', u')', 0};
            count += static_cast<int>(output.string(string != nullptr ? string : null_text));
            p = next + 1;
            continue;
        }
        if (next == p + 1 && *next == u'%') {
            number = "%";
            p = next + 1;
            output.ascii(number, 1);
            ++count;
            continue;
        }
        if (next == p + 1 && *next == u'd') {
            const int value = va_arg(arguments, int);
            const bool negative = value < 0;
            const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                          : static_cast<unsigned long long>(value);
            number = detail::decimal(magnitude, negative, digits_end);
        } else if (next == p + 1 && *next == u'u') {
            number = detail::decimal(va_arg(arguments, unsigned), false, digits_end);
        }
        if (number != nullptr) {
            const auto length = static_cast<std::size_t>(digits_end - number);
            output.ascii(number, length);
            count += static_cast<int>(length);
            p = next + 1;
            continue;
        }
        // No directive this formatter knows: the '%' is text.
        output.ascii("%", 1);
        ++count;
        ++p;
    }
    return count;
}

}  // namespace text

#endif
