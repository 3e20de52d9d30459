// Starts a program with an environment block of exactly one entry and the launcher's own standard
// handles, waits for it and ends with its exit status (scripts/byte-path.sh, under Wine).
//   launch.exe PROGRAM ENTRY
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3) {
        return 2;
    }
    std::wstring block = argv[2];
    block.push_back(L'\0');
    block.push_back(L'\0');
    std::wstring command_line = argv[1];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process)) {
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
