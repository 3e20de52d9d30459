// The C runtime's process start-up, on Linux.
//
// Prepares the wide-character command line and environment, calls wmain once, flushes the output
// and ends the process with wmain's result as its exit status.
#include "layer.h"

#include <csignal>
#include <cstdlib>

extern "C" char** environ;

namespace {

// The wide forms of argv and envp live for the whole process, as the runtime's do.
WCHAR* no_strings[] = {nullptr};
WCHAR** wide_argv = no_strings;
WCHAR** wide_envp = no_strings;

// Prepares the wide form of a NULL-ended vector of strings: the strings decoded into one block,
// and a NULL-ended vector of pointers into it. Leaves `wide` as it is when memory runs out.
int widen(char* const* strings, WCHAR**& wide)
{
    std::size_t count = 0;
    while (strings[count] != nullptr) {
        ++count;
    }
    auto vector = static_cast<WCHAR**>(std::malloc((count + 1) * sizeof(WCHAR*)));
    if (vector == nullptr) {
        return 0;
    }
    if (winapi::build_block(strings, 0, vector) == nullptr) {
        std::free(vector);
        return 0;
    }
    vector[count] = nullptr;
    wide = vector;
    return static_cast<int>(count);
}

}  // namespace

int main(int, char** argv)
{
    // A reader that goes away must not end the run: a failed write is only a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    // The program does not use them, but the runtime hands them over. Where memory is too short
    // to prepare them, wmain still runs, with empty vectors.
    const int argc = widen(argv, wide_argv);
    widen(environ, wide_envp);

    const int status = wmain(argc, wide_argv, wide_envp);
    winapi::flush_output();
    return status;
}
