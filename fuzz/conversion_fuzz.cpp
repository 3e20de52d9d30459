// Fuzzing the conversions between bytes and 16-bit text, vector scans and all, against the tests'
// reference codec (tests/reference.h).
//
// Bytes: the input, split at its NULs as an environment vector is, becomes a block; every entry
// must be what the reference decodes from its string, and must encode back to the very same
// bytes. Each string is also decoded ended right before an unreadable page.
// Units: the input read as 16-bit text, ended right before an unreadable page, must measure and
// encode as the reference says, in the Linux form and in the Windows form, with no read past the
// page that holds the NUL.
// Both ways, where the vector scans are built, each is also called directly (scan.h) and must keep
// its contract (tests/scan_contracts.h), where the strings lie side by side and before the
// unreadable page.
#include "decode.h"
#include "../linux/layer.h"
#include "../tests/reference.h"
#include "../tests/scan_contracts.h"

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

// The text encoded into a run of calls of exactly `room` bytes each (ASan sees a byte past it).
template <text::Form form = text::linux_form>
std::string encode_all(const WCHAR* text, std::size_t room)
{
    std::string out;
    std::vector<char> buffer(room);
    while (*text != 0) {
        const WCHAR* const before = text;
        const std::size_t written = text::encode_string<form>(text, buffer.data(), buffer.data() + buffer.size());
        check(written <= room && text != before);
        out.append(buffer.data(), written);
    }
    return out;
}

#if ENVLIST_VECTORS
// The decoding scans from each of the first few character starts of the NUL-ended string `s`
// (`length` bytes), with room for the rest, for a third of it, and for the rest and the ASCII
// scans' least room.
void bytes_scans(const char* s, std::size_t length)
{
    std::vector<reference::Start> starts;
    reference::decode(std::string_view(s, length), &starts);
    for (std::size_t c = 0; c + 1 < starts.size() && c < 4; ++c) {
        const char* const from = s + starts[c].byte;
        const std::size_t rest = length - starts[c].byte;
        for (const std::size_t room : {rest, rest / 3, rest + text::ascii_scan_room}) {
            check(contracts::decode_multibyte(from, room).empty());
            check(contracts::decode_ascii(from, room).empty());
        }
    }
}
#endif

WCHAR* guarded_end();
constexpr std::size_t guarded_bytes = 8192;

// A string whose NUL is the last byte before an unreadable page: decoded whole, and no read of
// the page after it (a fault if there were one); the scans from its start, the same.
void string_at_page_end(const std::string& s)
{
    if (s.size() + 1 > guarded_bytes) {
        return;
    }
    char* const p = reinterpret_cast<char*>(guarded_end()) - s.size() - 1;
    std::memcpy(p, s.c_str(), s.size() + 1);
    std::vector<WCHAR> out(s.size() + 1);
    WCHAR* const end = text::decode_string(p, out.data(), out.data() + out.size());
    check(end != nullptr && Units(out.data(), end - 1) == reference::decode(s));
#if ENVLIST_VECTORS
    check(contracts::decode_multibyte(p, s.size()).empty());
    check(contracts::decode_ascii(p, s.size() + text::ascii_scan_room).empty());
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
#if ENVLIST_VECTORS
    for (std::size_t i = 0; i < strings.size(); ++i) {
        bytes_scans(vector[i], strings[i].size());
    }
#endif
    for (const std::string& s : strings) {
        string_at_page_end(s);
    }

    const linux_platform::Block block = linux_platform::build_block(vector.data());
    check(block.units != nullptr);
    const WCHAR* entry = block.units;
    for (const std::string& s : strings) {
        if (s.empty()) {
            continue;  // no entry for an empty string
        }
        const auto length = static_cast<std::size_t>(lstrlenW(entry));
        check(Units(entry, length) == reference::decode(s));
        check(encode_all(entry, 4096) == s);
        check(encode_all(entry, 5) == s);
        entry += length + 1;
    }
    check(*entry == 0);
    check(block.size == static_cast<std::size_t>(entry - block.units) + 1);
    linux_platform::release_block(block);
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
    const std::string expected = reference::encode(units);
    check(encode_all(text, 4096) == expected);
    check(encode_all(text, room) == expected);
    const std::string windows = reference::encode(std::u16string_view(units), false, "\r\n");
    check(encode_all<text::windows_form>(text, 4096) == windows);
    check(encode_all<text::windows_form>(text, room) == windows);
#if ENVLIST_VECTORS
    // The encoding scans from each of the first few units, with the room of the calls above and
    // with room to spare.
    for (std::size_t at = 0; at < units.size() && at < 4; ++at) {
        const std::size_t rest = units.size() - at;
        check(contracts::wide_length(text + at).empty());
        for (const std::size_t r : {room, 4 * rest + text::ascii_scan_room}) {
            check(contracts::encode_multibyte(text + at, r).empty());
            check(contracts::encode_ascii(text + at, r).empty());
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
    // bytes: every phase of the encoder's loop).
    if (data[0] % 2 == 0) {
        bytes_round_trip(data + 1, size - 1);
    } else {
        units_encode(text::character_room + data[0] / 2, data + 1, size - 1);
    }
    return 0;
}
