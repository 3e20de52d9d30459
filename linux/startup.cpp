// The C runtime's process start-up, on Linux.
//
// Prepares the wide-character command line and environment, calls wmain once, flushes the output
// and ends the process with wmain's result as its exit status.
#include "layer.h"

#include <csignal>
#include <cstdlib>

extern "C" char** environ;

namespace {

// The wide form of a NULL-ended vector of strings: a NULL-ended vector of pointers into a block
// that holds the strings decoded. An empty string is an entry of the vector all the same: it
// points at the block's closing empty entry.
struct Wide {
    WCHAR** vector;
    linux_platform::Block block;
    int count;
};

WCHAR* no_strings[] = {nullptr};

// The vector over a block built from `strings`; an empty one when memory runs out.
Wide wide_copy(char* const* strings)
{
    std::size_t count = 0;
    while (strings != nullptr && strings[count] != nullptr) {
        ++count;
    }
    auto vector = static_cast<WCHAR**>(std::malloc((count + 1) * sizeof(WCHAR*)));
    auto offsets = static_cast<std::size_t*>(std::malloc((count + 1) * sizeof(std::size_t)));
    const linux_platform::Block block = vector == nullptr || offsets == nullptr
                                    ? linux_platform::Block{}
                                    : linux_platform::build_block(strings, std::span<std::size_t>(offsets, count + 1));
    if (block.units == nullptr) {
        std::free(offsets);
        std::free(vector);
        return {no_strings, {}, 0};
    }
    for (std::size_t i = 0; i < count; ++i) {
        vector[i] = block.units + offsets[i];
    }
    vector[count] = nullptr;
    std::free(offsets);
    return {vector, block, static_cast<int>(count)};
}

void release(const Wide& wide)
{
    if (wide.block.units != nullptr) {
        linux_platform::release_block(wide.block);
        std::free(wide.vector);
    }
}

}  // namespace

int main(int, char** argv)
{
    // A reader that goes away, or a file that reaches its size limit, must not end the run: a
    // failed write is only a failed write (EPIPE, EFBIG).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // The process's own environment block, built from `environ` before anything else runs, as
    // Windows keeps the environment inside the process: GetEnvironmentStringsW hands out copies of
    // it, and the environment vector wmain gets points into it. Then the wide command line. Where
    // memory is too short for either, wmain still runs, with an empty vector in its place (and
    // without the environment block, every GetEnvironmentStringsW fails).
    const Wide environment = wide_copy(environ);
    linux_platform::use_environment_block(environment.block);
    const Wide arguments = wide_copy(argv);

    const int status = wmain(arguments.count, arguments.vector, environment.vector);

    linux_platform::flush_output();
    release(environment);
    release(arguments);
    return status;
}
