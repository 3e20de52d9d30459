// envlist's one addition to the Windows runtime's start-up: the text mode of standard output.
//
// In its default text mode, with no locale set, the runtime turns wide characters into bytes of
// the "C" locale and stops at the first one it cannot convert, dropping the rest of that output,
// line feed included, so the next entry runs on into the same line. In its UTF-8 text mode every
// character goes out: as UTF-8 to a file or a pipe, as itself on a console, with line feeds
// still written as CR LF and ASCII byte for byte as before. The mode is set while the runtime
// starts, before wmain runs.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

const int standard_output_mode = _setmode(_fileno(stdout), _O_U8TEXT);

}  // namespace
