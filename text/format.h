// The formatting of wprintf (declared in encode.h), over any output that takes wide strings, wide
// literal text and ASCII bytes.
#ifndef ENVLIST_TEXT_FORMAT_H
#define ENVLIST_TEXT_FORMAT_H

namespace text {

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
