// The real envlist.exe, started by CreateProcessW with an explicit Unicode environment block, so
// that each case decides exactly which entries the block begins with. (Wine may append entries of
// its own after them; those are checked only for being whole lines.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string success = "GetEnvironmentStrings() is OK!\r\n\r\n";
const std::string released = "FreeEnvironmentStrings() - a block of environment strings was freed!\r\n";

struct Outcome {
    std::string out;
    std::string err;
    DWORD status = 0;
};

std::string read_all(HANDLE from)
{
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    return bytes;
}

// Runs envlist.exe (in the working directory) with `entries` as its whole environment block.
// Standard output goes to a pipe, or to a file when `to_file`; standard error to a pipe.
Outcome run(const std::vector<std::wstring>& entries, std::wstring command_line = L"envlist.exe",
        bool to_file = false)
{
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    wchar_t file_name[MAX_PATH] = L"";
    if (to_file) {
        wchar_t directory[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        GetTempFileNameW(directory, L"env", 0, file_name);
        out_write = CreateFileW(file_name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        CreatePipe(&out_read, &out_write, &inherit, 0);
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    }
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    Outcome result;
    const BOOL started = CreateProcessW(L"envlist.exe", command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                                        &process);
    EXPECT_TRUE(started) << "CreateProcessW failed, error " << GetLastError();
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (started) {
        if (!to_file) {
            result.out = read_all(out_read);
        }
        result.err = read_all(err_read);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (to_file) {
        HANDLE file = CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        result.out = read_all(file);
        CloseHandle(file);
        DeleteFileW(file_name);
    } else {
        CloseHandle(out_read);
    }
    CloseHandle(err_read);
    return result;
}

// Checks a listing: the success line and the empty line, then `expected` (the handed-in entries,
// as bytes), then only whole CRLF lines, then the release line; status 1, nothing on stderr.
void expect_listing(const Outcome& run, const std::string& expected)
{
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.err, "");
    ASSERT_GE(run.out.size(), success.size() + expected.size() + released.size()) << run.out;
    EXPECT_EQ(run.out.substr(0, success.size() + expected.size()), success + expected);
    EXPECT_EQ(run.out.substr(run.out.size() - released.size()), released);
    for (std::size_t at = run.out.find('\n'); at != std::string::npos; at = run.out.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && run.out[at - 1] == '\r') << "bare line feed at byte " << at;
    }
}

const std::vector<std::wstring> handed_in = {
    L"=C:=C:\\work",
    L"=ExitCode=00000001",
    L"DUP=1",
    L"DUP=1",
    L"EMPTY=",
    L"FORMAT=%s%d%n%ls%%%",
    L"T_A=plain",
    L"T_B=caf\u00e9",
    L"T_C=\u65e5\u672c",
    L"T_D=x\U0001F600y",
    std::wstring{L'L', L'=', 0xD800, L'x'},
    L"T_E=last",
};

const std::string handed_in_bytes =
    "=C:=C:\\work\r\n"
    "=ExitCode=00000001\r\n"
    "DUP=1\r\n"
    "DUP=1\r\n"
    "EMPTY=\r\n"
    "FORMAT=%s%d%n%ls%%%\r\n"
    "T_A=plain\r\n"
    "T_B=caf\xC3\xA9\r\n"
    "T_C=\xE6\x97\xA5\xE6\x9C\xAC\r\n"
    "T_D=x\xF0\x9F\x98\x80y\r\n"
    "L=\xEF\xBF\xBDx\r\n"  // a lone surrogate has no UTF-8 form: U+FFFD stands for it
    "T_E=last\r\n";

TEST(WindowsRun, EveryEntryComesOutWholeOnItsOwnLineInBlockOrder)
{
    expect_listing(run(handed_in), handed_in_bytes);
}

TEST(WindowsRun, RedirectedToAFileNonAsciiIsWrittenAsUtf8)
{
    expect_listing(run(handed_in, L"envlist.exe", true), handed_in_bytes);
}

TEST(WindowsRun, ArgumentsChangeNoByte)
{
    const Outcome plain = run(handed_in);
    const Outcome with_arguments = run(handed_in, L"envlist.exe --help \"%s %n\" /? -0");
    EXPECT_EQ(with_arguments.status, 1u);
    EXPECT_EQ(with_arguments.out, plain.out);
}

TEST(WindowsRun, AsciiOutputIsByteForByteWhatTheDefaultTextModeWrites)
{
    const Outcome result = run({L"A=1", L"PATH=C:\\windows\\system32;C:\\windows"});
    expect_listing(result, "A=1\r\nPATH=C:\\windows\\system32;C:\\windows\r\n");
}

}  // namespace
