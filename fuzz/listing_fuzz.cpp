// Fuzzing the whole listing, in the process: the input is an environment vector; the process's
// block is built from it as the start-up builds it, GetEnvironmentStringsW copies it, the real
// routine (src/envlist.cpp) walks it and writes through the real wprintf and its output buffer into a memory file standing for standard
// output, and the bytes there must be the listing, every entry exactly as it was handed in.
//
// The input is split at its NULs into strings. So that small inputs reach far (across the 64 KiB
// output buffer, many times), a string that begins with byte 0x01 stands for a repetition:
// 0x01, a count byte n, then a piece, meaning the piece (n + 1) * 64 times over (the
// repetitions of one input together no longer than 160 KiB, enough to cross the buffer twice).
// The strings lie side by side in memory, as the kernel lays out an environment.
#include "../linux/layer.h"
#include "../tests/expected_listing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// Standard output becomes a memory file, once.
int output_file()
{
    static const int file = [] {
        const int memory = memfd_create("envlist-listing", 0);
        check(memory >= 0);
        check(dup2(memory, STDOUT_FILENO) == STDOUT_FILENO);
        return memory;
    }();
    return file;
}

constexpr std::size_t repeated_budget = 160 * 1024;

std::vector<std::string> strings_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> strings;
    std::string current;
    std::size_t budget = repeated_budget;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            current += static_cast<char>(data[i]);
            continue;
        }
        if (current.size() >= 3 && current[0] == '\x01') {
            const std::string piece = current.substr(2);
            std::size_t times = (static_cast<unsigned char>(current[1]) + 1u) * 64u;
            if (times * piece.size() > budget) {
                times = budget / piece.size();
            }
            budget -= times * piece.size();
            current.clear();
            for (std::size_t k = 0; k < times; ++k) {
                current += piece;
            }
        }
        strings.push_back(current);
        current.clear();
    }
    return strings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int file = output_file();
    const std::vector<std::string> strings = strings_of(data, size);
    std::string memory;
    for (const std::string& s : strings) {
        memory += s;
        memory += '\0';
    }
    std::vector<char*> vector;
    for (std::size_t at = 0; at < memory.size(); at += std::char_traits<char>::length(memory.data() + at) + 1) {
        vector.push_back(memory.data() + at);
    }
    vector.push_back(nullptr);

    std::vector<std::string> entries;
    for (const std::string& s : strings) {
        if (!s.empty()) {  // an empty string is no entry
            entries.push_back(s);
        }
    }
    const std::string expected = expected_listing::of(entries);

    check(ftruncate(file, 0) == 0);
    check(lseek(file, 0, SEEK_SET) == 0);
    // The process's block, as the start-up builds it from the vector.
    const linux_platform::Block block = linux_platform::build_block(vector.data());
    const linux_platform::Block replaced = linux_platform::use_environment_block(block);
    WCHAR* no_strings[] = {nullptr};
    const int status = wmain(0, no_strings, no_strings);
    linux_platform::use_environment_block(replaced);
    linux_platform::release_block(block);
    linux_platform::flush_output();

    check(status == 1);
    const off_t written = lseek(file, 0, SEEK_CUR);
    check(written == static_cast<off_t>(expected.size()));
    std::string got(expected.size(), '\0');
    check(pread(file, got.data(), got.size(), 0) == static_cast<ssize_t>(got.size()));
    check(got == expected);
    return 0;
}
