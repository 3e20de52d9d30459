// The floor of the comparison: a minimal static program that gathers its environment into one
// buffer, each entry followed by a line feed, and writes it with one write call. No program that
// lists the environment can do less.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" char** environ;

int main()
{
    std::size_t size = 0;
    for (char** e = environ; *e != nullptr; ++e) {
        size += std::strlen(*e) + 1;
    }
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (buffer == nullptr) {
        return 2;
    }
    char* out = buffer;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::size_t length = std::strlen(*e);
        std::memcpy(out, *e, length);
        out += length;
        *out++ = '\n';
    }
    const ssize_t written = write(STDOUT_FILENO, buffer, size);
    return written == static_cast<ssize_t>(size) ? 0 : 1;
}
