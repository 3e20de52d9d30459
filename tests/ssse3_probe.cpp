// Writes 1 where the conversions of this process take their SSSE3 ways (text/scan.h), else 0, so
// that a test can show that a run without them takes the SSE2 ways.
#include "scan.h"

#include <cstdio>

int main()
{
    std::printf("%d\n", text::has_ssse3() ? 1 : 0);
    return 0;
}
