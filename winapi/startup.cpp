// The C runtime's process start-up, on Linux.
//
// Prepares the wide-character command line and environment, calls wmain once, flushes the output
// and ends the process with wmain's result as its exit status.
#include "layer.h"

#include <csignal>
#include <cstdlib>

extern "C" char** environ;

namespace {

// The wide form of a NULL-ended vector of strings: the strings decoded into one block, and a
// NULL-ended vector of pointers into it.
struct Wide {
    WCHAR** vector;
    WCHAR* block;
    int count;
};

WCHAR* no_strings[] = {nullptr};

// Prepares the wide form of `strings`; an empty one when memory runs out.
Wide widen(char* const* strings)
{
    std::size_t count = 0;
    while (strings[count] != nullptr) {
        ++count;
    }
    auto vector = static_cast<WCHAR**>(std::malloc((count + 1) * sizeof(WCHAR*)));
    WCHAR* block = vector == nullptr ? nullptr : winapi::build_block(strings, 0, vector);
    if (block == nullptr) {
        std::free(vector);
        return {no_strings, nullptr, 0};
    }
    vector[count] = nullptr;
    return {vector, block, static_cast<int>(count)};
}

void release(const Wide& wide)
{
    if (wide.block != nullptr) {
        std::free(wide.block);
        std::free(wide.vector);
    }
}

}  // namespace

int main(int, char** argv)
{
    // A reader that goes away must not end the run: a failed write is only a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    // The program does not use them, but the runtime hands them over. Where memory is too short
    // to prepare them, wmain still runs, with empty vectors.
    const Wide arguments = widen(argv);
    const Wide environment = widen(environ);

    const int status = wmain(arguments.count, arguments.vector, environment.vector);

    winapi::flush_output();
    release(environment);
    release(arguments);
    return status;
}
