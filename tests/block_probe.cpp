// Builds blocks from small exact environments and walks them as the program does, so that
// valgrind can watch every read of the block's scans. (Run through the tests under valgrind;
// the program proper gets an environment that valgrind itself lengthens.)
#include "../linux/layer.h"

#include <string>
#include <vector>

int main()
{
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string last = "L=" + std::string(length, 'x');
        std::string first = "A=1";
        std::vector<char*> vector = {first.data(), length == 0 ? nullptr : last.data(), nullptr};
        const linux_platform::Block process = linux_platform::build_block(vector.data());  // as the start-up builds it
        linux_platform::use_environment_block(process);
        WCHAR* block = GetEnvironmentStringsW();
        linux_platform::use_environment_block({});
        linux_platform::release_block(process);
        if (block == nullptr) {
            return 2;
        }
        for (WCHAR* cursor = block; *cursor != 0; cursor += lstrlenW(cursor) + 1) {
            wprintf(u"%ls\n", cursor);
        }
        if (FreeEnvironmentStringsW(block) == 0) {
            return 3;
        }
    }
    linux_platform::flush_output();
    return 0;
}
