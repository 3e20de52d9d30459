// Fuzzing the conversions between bytes and 16-bit text, fast paths and all.
//
// Bytes: the input, split at its NULs as an environment vector is, becomes a block both ways the
// layer builds one; every entry must be what a plain reference decoder makes of its string, and
// must encode back to the very same bytes.
// Units: the input read as 16-bit text, ended right before an unreadable page, must measure and
// encode as the reference says: UTF-8 for everything but escaped bytes (the byte itself) and
// other lone surrogates (U+FFFD), with no read past the page that holds the NUL.
// Both ways, each vector form of the scans is also called directly (scan.h), whatever this
// processor would pick.
#include "decode.h"
#include "../winapi/layer.h"
#include "scan.h"
#include "../tests/scan_forms.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Units = std::u16string;

void check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// A decoder written for clarity, not speed: the longest valid sequence at each byte, or the byte
// escaped.
// With `starts`, where each character starts and the units before it, and a last entry for the end.
struct Start {
    std::size_t byte;
    std::size_t unit;
};
Units reference_decode(const std::string& s, std::vector<Start>* starts = nullptr)
{
    Units out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    while (i < s.size()) {
        if (starts != nullptr) {
            starts->push_back({i, out.size()});
        }
        const unsigned char b = at(i);
        std::size_t length = 0;
        char32_t code = 0;
        if (b < 0x80) {
            length = 1;
            code = b;
        } else if (b >= 0xC2 && b <= 0xDF && continuation(at(i + 1))) {
            length = 2;
            code = (b & 0x1Fu) << 6 | (at(i + 1) & 0x3Fu);
        } else if (b >= 0xE0 && b <= 0xEF && continuation(at(i + 1)) && continuation(at(i + 2))) {
            code = (b & 0x0Fu) << 12 | (at(i + 1) & 0x3Fu) << 6 | (at(i + 2) & 0x3Fu);
            length = code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
        } else if (b >= 0xF0 && b <= 0xF4 && continuation(at(i + 1)) && continuation(at(i + 2)) &&
                   continuation(at(i + 3))) {
            code = (b & 0x07u) << 18 | (at(i + 1) & 0x3Fu) << 12 | (at(i + 2) & 0x3Fu) << 6 | (at(i + 3) & 0x3Fu);
            length = code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
        }
        if (length == 0) {
            out += static_cast<char16_t>(0xDC00 + b);
            ++i;
        } else if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += length;
        } else {
            out += static_cast<char16_t>(code);
            i += length;
        }
    }
    if (starts != nullptr) {
        starts->push_back({i, out.size()});
    }
    return out;
}

void put_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 of 16-bit text as each form writes it: a pair as one character; in the Linux form an
// escaped byte U+DC80..U+DCFF as that byte; every other lone surrogate U+FFFD; in the Windows form
// a line feed as CR LF.
std::string reference_encode(const Units& u, text::Form form = text::linux_form)
{
    std::string out;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((c - 0xD800u) << 10) + (u[i + 1] - 0xDC00u));
            ++i;
        } else if (form.escaped_bytes && c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            put_utf8(out, 0xFFFD);
        } else if (form.crlf && c == u'\n') {
            out += "\r\n";
        } else {
            put_utf8(out, c);
        }
    }
    return out;
}

// The text encoded into a run of calls of exactly `room` bytes each (ASan sees a byte past it).
template <text::Form form = text::linux_form>
std::string encode_all(const WCHAR* text, std::size_t room)
{
    std::string out;
    std::vector<char> chunk(room);
    while (*text != 0) {
        const WCHAR* const before = text;
        const std::size_t written = text::encode_utf16<form>(text, chunk.data(), chunk.size());
        check(written <= room && text != before);
        out.append(chunk.data(), written);
    }
    return out;
}

#if ENVLIST_VECTOR_SCANS
// What is written after the room before each call, to see that the call writes nothing there.
const std::vector<WCHAR> canary_vector(64, 0x5555);
const WCHAR* const canary_units = canary_vector.data();
constexpr std::size_t canary_size = 64;
const std::string canary_string(canary_size, '\x55');
const char* const canary_bytes = canary_string.data();

// The decoding scans of every form, from each of the first few character starts of the NUL-ended
// string `s` (`length` bytes): what a scan takes must be whole characters of the reference
// decoding, and it must write their units and nothing past its room.
void bytes_scans(const char* s, std::size_t length)
{
    std::vector<Start> starts;
    const Units whole = reference_decode(std::string(s, length), &starts);
    std::vector<WCHAR> out(length + 64);
    for (std::size_t c = 0; c + 1 < starts.size() && c < 4; ++c) {
        const std::size_t at = starts[c].byte;
        const std::size_t units_before = starts[c].unit;
        for (const ScanForm& form : scan_forms()) {
            for (int way = 0; way < 3; ++way) {
                const std::size_t room = way == 2 ? (length - at) / 3 : length - at;
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(room), out.begin() + static_cast<std::ptrdiff_t>(room + 64), 0x5555);
                WCHAR* o = out.data();
                const char* const from = s + at;
                const char* stop = nullptr;
                if (way == 0) {
                    stop = form.widen_multibyte(from, s + length, o);
                } else {
                    stop = form.widen_multibyte_to_nul(from, o, out.data() + room);
                }
                check(stop >= from && stop <= s + length);
                const auto stop_at = std::lower_bound(
                    starts.begin(), starts.end(), static_cast<std::size_t>(stop - s),
                    [](const Start& t, std::size_t byte) { return t.byte < byte; });
                check(stop_at != starts.end() && stop_at->byte == static_cast<std::size_t>(stop - s));  // a character start
                const Units taken(out.data(), o);
                check(stop_at->unit - units_before == taken.size());
                check(whole.compare(units_before, taken.size(), taken) == 0);
                check(static_cast<std::size_t>(o - out.data()) <= room);
                check(std::memcmp(out.data() + room, canary_units, canary_size * sizeof(WCHAR)) == 0);
                // The ASCII scans, the same way, and exactly as their rules: one unit a byte,
                // lone high bytes as their escapes.
                o = out.data();
                stop = way == 0 ? form.widen_ascii(from, s + length, o) : form.widen_to_nul(from, o, out.data() + room);
                const Units ascii(out.data(), o);
                check(whole.compare(units_before, ascii.size(), ascii) == 0 &&
                      static_cast<std::size_t>(stop - from) == ascii.size());
                check(std::memcmp(out.data() + room, canary_units, canary_size * sizeof(WCHAR)) == 0);
                std::vector<WCHAR> rule(length - at + 1);
                WCHAR* r = rule.data();
                const char* const rule_stop = way == 0 ? text::scalar::widen_ascii(from, s + length, r)
                                                       : text::scalar::widen_to_nul(from, r, rule.data() + room);
                check(rule_stop == stop && Units(rule.data(), r) == ascii);
            }
        }
    }
}
#endif

WCHAR* guarded_end();
constexpr std::size_t guarded_bytes = 8192;

// Bytes of known length, ending right before an unreadable page: decoded whole, and no read of
// the byte at their end (a fault if there were one).
void bytes_at_page_end(const std::string& s)
{
    if (s.size() > guarded_bytes) {
        return;
    }
    char* const p = reinterpret_cast<char*>(guarded_end()) - s.size();
    std::memcpy(p, s.data(), s.size());
    std::vector<WCHAR> out(s.size() + 1);
    check(Units(out.data(), text::decode_utf8(p, s.size(), out.data())) == reference_decode(s));
#if ENVLIST_VECTOR_SCANS
    for (const ScanForm& form : scan_forms()) {
        WCHAR* o = out.data();
        const char* const stop = form.widen_multibyte(p, p + s.size(), o);
        check(stop >= p && stop <= p + s.size());
        o = out.data();
        check(form.widen_ascii(p, p + s.size(), o) <= p + s.size());
    }
#endif
}

void bytes_round_trip(const std::uint8_t* data, std::size_t size)
{
    // The strings side by side in one buffer, as the kernel lays out an environment.
    std::string buffer(reinterpret_cast<const char*>(data), size);
    buffer += '\0';
    std::vector<char*> vector;
    std::vector<std::string> strings;
    for (std::size_t at = 0; at < buffer.size();) {
        vector.push_back(buffer.data() + at);
        strings.emplace_back(buffer.data() + at);
        at += strings.back().size() + 1;
    }
    vector.push_back(nullptr);
#if ENVLIST_VECTOR_SCANS
    for (std::size_t i = 0; i < strings.size(); ++i) {
        bytes_scans(vector[i], strings[i].size());
    }
#endif
    for (const std::string& s : strings) {
        bytes_at_page_end(s);
    }

    // Built without offsets, and with them: the same block, and each offset at its string's entry
    // (an empty string's at an empty one).
    std::vector<std::size_t> offsets(strings.size());
    for (std::span<std::size_t> wanted : {std::span<std::size_t>{}, std::span<std::size_t>(offsets)}) {
        const winapi::Block block = winapi::build_block(vector.data(), wanted);
        check(block.units != nullptr);
        const WCHAR* entry = block.units;
        for (std::size_t i = 0; i < strings.size(); ++i) {
            const std::string& s = strings[i];
            if (!wanted.empty()) {
                check(Units(block.units + offsets[i]) == reference_decode(s));
            }
            if (s.empty()) {
                continue;  // no entry for an empty string
            }
            const auto length = static_cast<std::size_t>(lstrlenW(entry));
            check(Units(entry, length) == reference_decode(s));
            check(encode_all(entry, 4096) == s);
            check(encode_all(entry, 5) == s);
            entry += length + 1;

        }
        check(*entry == 0);
        check(block.size == static_cast<std::size_t>(entry - block.units) + 1);
        winapi::release_block(block);
    }
}

// Three pages, the third unreadable: text is placed to end right before it, across the first
// two when it is long.
constexpr std::size_t guarded_units = 4096;

WCHAR* guarded_end()
{
    static WCHAR* end = [] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        auto* pages = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        check(pages != MAP_FAILED);
        check(mprotect(pages + 2 * page, page, PROT_NONE) == 0);
        return reinterpret_cast<WCHAR*>(pages + 2 * page);
    }();
    return end;
}

void units_encode(std::size_t room, const std::uint8_t* data, std::size_t size)
{
    Units units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    units.resize(std::char_traits<char16_t>::length(units.c_str()));  // up to the first NUL
    if (units.size() + 1 > guarded_units) {
        units.resize(guarded_units - 1);
    }
    WCHAR* text = guarded_end() - units.size() - 1;
    std::memcpy(text, units.data(), units.size() * 2);
    text[units.size()] = 0;
    check(static_cast<std::size_t>(lstrlenW(text)) == units.size());
    const std::string expected = reference_encode(units);
    check(encode_all(text, 4096) == expected);
    check(encode_all(text, room) == expected);
    const std::string windows = reference_encode(units, text::windows_form);
    check(encode_all<text::windows_form>(text, 4096) == windows);
    check(encode_all<text::windows_form>(text, room) == windows);
#if ENVLIST_VECTOR_SCANS
    // The encoding scans of every form, from each of the first few units: what they take is encoded
    // as the reference encodes it, within the room.
    std::vector<char> out(4 * units.size() + 128 + room);
    for (std::size_t at = 0; at < units.size() && at < 4; ++at) {
        const std::size_t rest = units.size() - at;
        for (const ScanForm& form : scan_forms()) {
            check(form.wide_length(text + at) == rest);
            for (std::size_t r : {room, 4 * rest + 64}) {
                for (int way = 0; way < 2; ++way) {
                    std::fill(out.begin() + static_cast<std::ptrdiff_t>(r), out.begin() + static_cast<std::ptrdiff_t>(r + 64), '\x55');
                    char* o = out.data();
                    const WCHAR* const stop =
                        way == 0 ? form.narrow_multibyte(text + at, o, r) : form.narrow_ascii(text + at, o, r);
                    check(stop >= text + at && stop <= text + units.size());
                    const Units taken(static_cast<const WCHAR*>(text + at), stop);
                    check(std::string(out.data(), o) == reference_encode(taken));
                    check(static_cast<std::size_t>(o - out.data()) <= r);
                    check(std::memcmp(out.data() + r, canary_bytes, canary_size) == 0);
                    if (way == 1) {
                        // narrow_ascii exactly as its rule: one byte a unit, escape units after the
                        // first as their bytes.
                        std::vector<char> rule(r + 1);
                        char* e = rule.data();
                        check(text::scalar::narrow_ascii(text + at, e, r) == stop &&
                              std::string(rule.data(), e) == std::string(out.data(), o));
                    }
                }
            }
        }
    }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the test and, for text, the room of each encoding call (4 to 131
    // bytes: every phase of the encoder's batches).
    if (data[0] % 2 == 0) {
        bytes_round_trip(data + 1, size - 1);
    } else {
        units_encode(text::character_room + data[0] / 2, data + 1, size - 1);
    }
    return 0;
}
