// Included ahead of windows/output.cpp in output_probe.exe: the system's headers are read as usual,
// then the calls that find and write standard output are bound to the script's
// (scripted_output.h).
#include <windows.h>

#include "scripted_output.h"

#define GetStdHandle scripted::GetStdHandle
#define GetFileType scripted::GetFileType
#define GetConsoleMode scripted::GetConsoleMode
#define WriteConsoleW scripted::WriteConsoleW
#define WriteFile scripted::WriteFile
