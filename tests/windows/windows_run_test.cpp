// The real envlist.exe, started by CreateProcessW with an explicit Unicode environment block, so
// that each case decides exactly which entries the block begins with. (Wine may append entries of
// its own after them; those are checked only for being whole lines.)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_listing.h"
#include "mixed_listing.h"
#include "two_threads.h"
#include "windows/pairs_at_the_edge.h"

namespace {

// envlist.exe ends every line with CR LF.
constexpr std::string_view crlf = "\r\n";
const std::string success = expected_listing::head(crlf);
const std::string released = expected_listing::tail(crlf);

// How long a run may take before it counts as hung: it is then ended and the case fails.
constexpr DWORD hang_ms = 60000;

// Where envlist.exe's standard output goes. Under Wine a standard handle that names nothing in
// the new process (INVALID_HANDLE_VALUE, a value no handle has) reaches it as NULL; a new console
// takes the place of a NULL standard output, and where it cannot be shown (no display) its
// handle names nothing.
enum class Output {
    pipe,             // a pipe, read to the end
    nonblocking_pipe, // a pipe in PIPE_NOWAIT mode, read 4 KiB a millisecond: a write to it that
                      // finds it full takes nothing and returns at once
    file,             // a new file, read afterwards
    null_handle,      // no handle (NULL)
    invalid_handle,   // INVALID_HANDLE_VALUE
    broken_pipe,      // a pipe whose read end was closed before envlist.exe started
    read_only_file,   // a file opened for reading only: every write fails
    nul_device,       // NUL: a character device, but no console
    detached,         // no console (DETACHED_PROCESS) and no standard output handle
    new_console,      // a console of its own (CREATE_NEW_CONSOLE) in place of a NULL handle
    hidden_console,   // a console without a window (CREATE_NO_WINDOW) in place of a NULL handle
};

struct Outcome {
    std::string out;
    std::string err;
    DWORD status = 0;
    bool ended = false;     // it ended by itself within hang_ms
    bool out_read = false;  // standard output could be read: a pipe to its end, a file afterwards
};

// Reads `from` to its end; `slowly`, 4 KiB at a time with a pause between.
std::string read_all(HANDLE from, bool slowly = false)
{
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(from, chunk, slowly ? 4096 : sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
        if (slowly) {
            Sleep(1);
        }
    }
    return bytes;
}

// A pipe read to its end by a thread of its own, so that neither of envlist.exe's outputs can
// fill up and stop it while the other is read, and a run that hangs cannot hang the test.
class PipeReader {
public:
    explicit PipeReader(HANDLE from, bool slowly = false) : state_(new State{from, slowly, {}})
    {
        thread_ = CreateThread(nullptr, 0, &PipeReader::read, state_, 0, nullptr);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // What was read, once the pipe's writers are all gone; false when that takes longer than
    // hang_ms (the thread is then left to itself, with what it reads into).
    bool finish(std::string& bytes)
    {
        if (state_ == nullptr) {
            return false;
        }
        const bool done = thread_ != nullptr && WaitForSingleObject(thread_, hang_ms) == WAIT_OBJECT_0;
        if (done || thread_ == nullptr) {
            bytes = std::move(state_->bytes);
            CloseHandle(state_->from);
            delete state_;
        }
        if (thread_ != nullptr) {
            CloseHandle(thread_);
        }
        state_ = nullptr;
        thread_ = nullptr;
        return done;
    }

    ~PipeReader()
    {
        std::string ignored;
        finish(ignored);
    }

private:
    struct State {
        HANDLE from;
        bool slowly;
        std::string bytes;
    };

    static DWORD WINAPI read(void* state)
    {
        auto* reading = static_cast<State*>(state);
        reading->bytes = read_all(reading->from, reading->slowly);
        return 0;
    }

    State* state_;
    HANDLE thread_ = nullptr;
};

std::wstring block_of(const std::vector<std::wstring>& entries)
{
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A new temporary file's name, in `name`.
const wchar_t* file_name_for(wchar_t (&name)[MAX_PATH])
{
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"env", 0, name);
    return name;
}

// Runs envlist.exe, or `program`, (in the working directory) with `entries` as its whole
// environment block and standard output as `output`; standard input has no handle and standard
// error is a pipe.
Outcome run(const std::vector<std::wstring>& entries, std::wstring command_line = ENVLIST_PROGRAM,
        Output output = Output::pipe, const wchar_t* program = ENVLIST_PROGRAM)
{
    std::wstring block = block_of(entries);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    wchar_t file_name[MAX_PATH] = L"";
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    switch (output) {
    case Output::pipe:
    case Output::nonblocking_pipe:
    case Output::broken_pipe:
        EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        if (output == Output::nonblocking_pipe) {
            DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
            EXPECT_TRUE(SetNamedPipeHandleState(out_write, &mode, nullptr, nullptr));
        }
        if (output == Output::broken_pipe) {
            CloseHandle(out_read);
            out_read = nullptr;
        }
        break;
    case Output::file:
        out_write = CreateFileW(file_name_for(file_name), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(out_write, INVALID_HANDLE_VALUE);
        break;
    case Output::null_handle:
        break;
    case Output::invalid_handle:
        out_write = INVALID_HANDLE_VALUE;
        break;
    case Output::read_only_file:
        out_write = CreateFileW(file_name_for(file_name), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(out_write, INVALID_HANDLE_VALUE);
        break;
    case Output::nul_device:
        out_write = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(out_write, INVALID_HANDLE_VALUE);
        break;
    case Output::detached:
        flags |= DETACHED_PROCESS;
        break;
    case Output::new_console:
        flags |= CREATE_NEW_CONSOLE;
        break;
    case Output::hidden_console:
        flags |= CREATE_NO_WINDOW;
        break;
    }
    EXPECT_TRUE(CreatePipe(&err_read, &err_write, &inherit, 0));
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    Outcome result;
    const BOOL started = CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE,
                                        flags, block.data(), nullptr, &startup, &process);
    EXPECT_TRUE(started) << "CreateProcessW failed, error " << GetLastError();
    if (output == Output::pipe || output == Output::nonblocking_pipe || output == Output::broken_pipe ||
        output == Output::file || output == Output::read_only_file || output == Output::nul_device) {
        CloseHandle(out_write);
    }
    CloseHandle(err_write);
    std::unique_ptr<PipeReader> out_reader;
    if (out_read != nullptr) {
        out_reader = std::make_unique<PipeReader>(out_read, output == Output::nonblocking_pipe);
    }
    PipeReader err_reader(err_read);
    if (started) {
        if (WaitForSingleObject(process.hProcess, hang_ms) == WAIT_OBJECT_0) {
            result.ended = true;
        } else {
            ADD_FAILURE() << "envlist.exe did not end within " << hang_ms / 1000 << " s; ended it";
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, hang_ms);
        }
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (out_reader != nullptr) {
        result.out_read = out_reader->finish(result.out);
        EXPECT_TRUE(result.out_read) << "standard output still open " << hang_ms / 1000
                                     << " s after envlist.exe ended";
    }
    EXPECT_TRUE(err_reader.finish(result.err)) << "standard error still open " << hang_ms / 1000
                                               << " s after envlist.exe ended";
    if (output == Output::file || output == Output::read_only_file) {
        HANDLE file = CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        result.out_read = file != INVALID_HANDLE_VALUE;
        if (result.out_read) {
            result.out = read_all(file);
            CloseHandle(file);
        }
        DeleteFileW(file_name);
    }
    return result;
}

// Up to `count` bytes of `bytes` from `at`, in hexadecimal.
std::string hex(const std::string& bytes, std::size_t at, std::size_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = at; i < bytes.size() && i < at + count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
        text += ' ';
    }
    return text;
}

// Whether `actual` begins with `expected`; where not, the first byte that differs and the bytes
// around it (listings here run to megabytes, too long to print whole).
testing::AssertionResult begins_with(const std::string& actual, const std::string& expected)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && actual[at] == expected[at]) {
        ++at;
    }
    if (at == expected.size()) {
        return testing::AssertionSuccess();
    }
    const std::size_t from = at < 16 ? 0 : at - 16;
    return testing::AssertionFailure()
           << "the output differs from byte " << at << " of " << expected.size() << " expected ("
           << actual.size() << " written)\n  written from byte " << from << ": " << hex(actual, from, 40)
           << "\n expected from byte " << from << ": " << hex(expected, from, 40);
}

// Checks a listing: the success line and the empty line, then `expected` (the handed-in entries,
// as bytes), then only whole CRLF lines, then the release line; status 1, nothing on stderr.
void expect_listing(const Outcome& run, const std::string& expected)
{
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(begins_with(run.out, success + expected));
    ASSERT_GE(run.out.size(), success.size() + expected.size() + released.size());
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
    std::wstring{L'M', L'=', 0xDC80, 0xDCFF, L'y'},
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
    "M=\xEF\xBF\xBD\xEF\xBF\xBDy\r\n"  // on Windows, U+DC80..U+DCFF are lone surrogates too
    "T_E=last\r\n";

TEST(WindowsRun, EveryEntryComesOutWholeOnItsOwnLineInBlockOrder)
{
    expect_listing(run(handed_in), handed_in_bytes);
}

TEST(WindowsRun, RedirectedToAFileNonAsciiIsWrittenAsUtf8)
{
    expect_listing(run(handed_in, ENVLIST_PROGRAM, Output::file), handed_in_bytes);
}

TEST(WindowsRun, ArgumentsChangeNoByte)
{
    const Outcome plain = run(handed_in);
    const Outcome with_arguments = run(handed_in, ENVLIST_PROGRAM L" --help \"%s %n\" /? -0");
    EXPECT_EQ(with_arguments.status, 1u);
    EXPECT_EQ(with_arguments.out, plain.out);
}

TEST(WindowsRun, AsciiOutputIsByteForByteWhatTheDefaultTextModeWrites)
{
    const Outcome result = run({L"A=1", L"PATH=C:\\windows\\system32;C:\\windows"});
    expect_listing(result, "A=1\r\nPATH=C:\\windows\\system32;C:\\windows\r\n");
}

std::wstring repeated(const std::wstring& piece, std::size_t times)
{
    std::wstring text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// "X<k>=", k letters, then 40 characters beyond the BMP, for k = 0..639: within an entry (each is
// written by a call of its own) a pair begins at every unit offset from 3 to past 700, odd and
// even, and across the listing pairs fall on every phase of the output buffers.
std::vector<std::wstring> pairs_at_every_offset()
{
    std::vector<std::wstring> entries;
    for (std::size_t k = 0; k < 640; ++k) {
        std::wstring entry = L"X";
        entry += std::to_wstring(k);
        entry += L'=';
        entry.append(k, L'a');
        entry += repeated(L"\U0001F600", 40);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Entries of tens of thousands of units: pairs, three- and two-byte characters in runs whose
// periods (4, 7 and 5 units) and odd starts put each kind at every phase of the output buffers.
std::vector<std::wstring> long_mixed_entries()
{
    return {
        L"P=a" + repeated(L"\U0001F600\u4E00\u00E9", 7000),
        L"Q=bc" + repeated(L"\u00E9\U0001F601\u4E8C\u00FF\U0010FFFF", 5000),
        L"R=" + repeated(L"\u4E00\u0800\U00010000\u07FF", 9001) + L"z",
        L"S=" + repeated(L"\U0001F602", 20001),
        L"T=end",
    };
}

// A wide entry whose last character, a pair, falls past the first 64 KiB of output.
std::vector<std::wstring> pair_past_a_full_buffer()
{
    return {L"A=" + std::wstring(33, L'a'), L"B=" + std::wstring(21821, L'\u4E00') + L"\U0001F600",
            L"C=after"};
}

std::vector<std::wstring> mixed()
{
    return mixed_listing::entries<wchar_t>();
}

// Line feeds inside values: the runtime's text mode writes every line feed as CR LF, inside a
// value as at the end of a line, and envlist.exe keeps that rule. A CR is written as it is, so a
// CR LF in a value comes out as CR CR LF.
std::vector<std::wstring> line_feeds_in_values()
{
    return {L"LF=a\nb", L"CRLF=a\r\nb", L"CR=a\rb", L"END=a\n", L"\n=",
            L"WIDE=\u00e9\n\u65e5\n\U0001F600\n\u00fc"};
}

struct Listing {
    const char* name;
    std::vector<std::wstring> (*entries)();
    const char* bytes = nullptr;  // the entries' lines, given by hand; else the reference encoder's
};

const Listing exact_listings[] = {
    {"pairs_at_every_offset", pairs_at_every_offset},
    {"long_mixed_entries", long_mixed_entries},
    {"pair_past_a_full_buffer", pair_past_a_full_buffer},
    {"mixed_listing", mixed},
    {"line_feeds_in_values", line_feeds_in_values,
     "LF=a\r\nb\r\n"
     "CRLF=a\r\r\nb\r\n"
     "CR=a\rb\r\n"
     "END=a\r\n\r\n"
     "\r\n=\r\n"
     "WIDE=\xC3\xA9\r\n\xE6\x97\xA5\r\n\xF0\x9F\x98\x80\r\n\xC3\xBC\r\n"},
    {"high_surrogate_then_E000", [] { return std::vector<std::wstring>{{L'P', L'=', 0xD800, 0xE000, L'q'}}; }},
};

void PrintTo(const Listing& listing, std::ostream* out)
{
    *out << listing.name;
}

const char* name_of(Output output)
{
    switch (output) {
    case Output::pipe:
        return "to_a_pipe";
    case Output::nonblocking_pipe:
        return "to_a_nonblocking_pipe_read_slowly";
    case Output::file:
        return "to_a_file";
    default:
        return "elsewhere";
    }
}

void PrintTo(Output output, std::ostream* out)
{
    *out << name_of(output);
}

class ExactListing : public testing::TestWithParam<std::tuple<Listing, Output>> {};

INSTANTIATE_TEST_SUITE_P(
    Listings, ExactListing,
    testing::Combine(testing::ValuesIn(exact_listings),
                     testing::Values(Output::pipe, Output::file, Output::nonblocking_pipe)),
    [](const testing::TestParamInfo<std::tuple<Listing, Output>>& param) {
        return std::string(std::get<0>(param.param).name) + "_" + name_of(std::get<1>(param.param));
    });

// Every entry comes out as the UTF-8 of a plain reference encoder (lone surrogates as U+FFFD, line
// feeds as CR LF), or as the bytes given by hand, byte for byte: no pair is split wherever it falls.
TEST_P(ExactListing, IsTheReferenceUtf8ByteForByte)
{
    const auto& [listing, output] = GetParam();
    const std::vector<std::wstring> entries = listing.entries();
    const std::string lines = mixed_listing::entry_lines(entries, crlf);
    if (listing.bytes != nullptr) {
        ASSERT_EQ(lines, listing.bytes) << "the reference encoder";
    }
    expect_listing(run(entries, ENVLIST_PROGRAM, output), lines);
}

// envlist.exe's wprintf holds its output for the whole of each call, as the runtime locks its
// stream: two threads printing at once (threads_probe.exe) get whole lines, none lost.
TEST(WindowsOutput, TwoThreadsWritingAtOnceGetWholeLinesNoneLost)
{
    const Outcome result = run({}, L"threads_probe.exe", Output::pipe, L"threads_probe.exe");
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(two_threads::fault_in<wchar_t>(result.out, "\r\n"), "");
}

// What output_probe.exe's scripted standard output took: the calls and what they took, through
// WriteFile and through WriteConsoleW, and the number of units each WriteConsoleW call was given.
struct Taken {
    unsigned long file_calls = 0;
    std::string bytes;
    unsigned long console_calls = 0;
    std::wstring units;
    std::vector<unsigned long> console_given;
};

// Reads output_probe.exe's record; false where it is no record.
bool parse_record(const std::string& record, Taken& taken)
{
    unsigned long byte_count = 0;
    unsigned long unit_count = 0;
    int head = 0;
    if (std::sscanf(record.c_str(), "WriteFile %lu %lu\nWriteConsoleW %lu %lu\n%n", &taken.file_calls, &byte_count,
                    &taken.console_calls, &unit_count, &head) != 4 ||
        head == 0 ||
        record.size() != static_cast<std::size_t>(head) + byte_count + 2 * unit_count + 4 * taken.console_calls) {
        return false;
    }
    taken.bytes = record.substr(static_cast<std::size_t>(head), byte_count);
    taken.units.resize(unit_count);
    std::memcpy(taken.units.data(), record.data() + head + byte_count, 2 * unit_count);
    const std::size_t counts = static_cast<std::size_t>(head) + byte_count + 2 * unit_count;
    for (std::size_t call = 0; call < taken.console_calls; ++call) {
        unsigned long count = 0;
        for (std::size_t byte = 0; byte < 4; ++byte) {
            const auto value = static_cast<unsigned char>(record[counts + 4 * call + byte]);
            count |= static_cast<unsigned long>(value) << (8 * byte);
        }
        taken.console_given.push_back(count);
    }
    return true;
}

bool is_high_surrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether `units`, cut into the WriteConsoleW calls' pieces by `given` (each call took all it was
// given), is handed over with every pair whole: no call ends with a high surrogate, and none
// begins with the low surrogate of a pair that the call before began.
testing::AssertionResult pairs_whole(const std::wstring& units, const std::vector<unsigned long>& given)
{
    std::size_t at = 0;
    for (std::size_t call = 0; call < given.size(); ++call) {
        if (given[call] > units.size() - at) {
            return testing::AssertionFailure() << "call " << call << " was given " << given[call] << " units, past the "
                                               << units.size() << " taken";
        }
        if (given[call] == 0) {
            continue;
        }
        if (at > 0 && is_high_surrogate(units[at - 1]) && is_low_surrogate(units[at])) {
            return testing::AssertionFailure() << "call " << call << " (units " << at << " to " << at + given[call]
                                               << ") begins with the low surrogate of a pair";
        }
        at += given[call];
        if (is_high_surrogate(units[at - 1])) {
            return testing::AssertionFailure() << "call " << call << " (units " << at - given[call] << " to " << at
                                               << ") ends with a high surrogate";
        }
    }
    if (at != units.size()) {
        return testing::AssertionFailure() << "the calls were given " << at << " units, " << units.size() << " taken";
    }
    return testing::AssertionSuccess();
}

// The 16-bit text a console is given for `entries`: each entry, then a line feed, every line feed
// as CR LF.
std::wstring console_text(const std::vector<std::wstring>& entries)
{
    std::wstring text;
    for (const std::wstring& entry : entries) {
        for (const wchar_t unit : entry + L'\n') {
            if (unit == L'\n') {
                text += L'\r';
            }
            text += unit;
        }
    }
    return text;
}

constexpr unsigned long any_calls = ~0ul;

struct Scripted {
    const char* name;        // output_probe.exe's script
    bool to_file;            // the whole listing goes through WriteFile (else nothing does)
    bool to_console;         // the whole listing goes through WriteConsoleW (else nothing does)
    unsigned long file_calls;     // exactly, or any_calls
    unsigned long console_calls;  // exactly, or any_calls
    std::optional<std::vector<unsigned long>> console_given = {};  // each call's units, exactly
    std::vector<std::wstring> (*entries)() = mixed;                 // what the probe prints
};

// After a write fails, no other is made, even where it would succeed: the reader has an exact
// prefix (here none), never a hole. A character device that refuses WriteConsoleW, even with
// nothing to write, is no console: it is given the bytes through WriteFile. A console write that
// succeeds but takes nothing ends the output as a failure does: one call, nothing taken, and the
// run ends. The console buffer holds 16,384 units and is written when 16,383 are in it; where the
// last of those is a high surrogate it is kept for the next write, which begins with it. So with
// an even number of units before a run of pairs every write of the run is 16,382 units, with an
// odd number the first is 16,383 and the others 16,382; the mixed listing's unit 16,382 (from 0)
// is a high surrogate, so its first write is 16,382 units.
const Scripted scripted_outputs[] = {
    {"file_failing_once", false, false, 1, 0},
    {"character_device", true, false, any_calls, 1},
    {"console_for_writing_only", false, true, 0, any_calls},
    {"console_failing_once", false, false, 0, 1},
    {"console_taking_nothing", false, false, 0, 1, std::vector<unsigned long>{16382}},
    {"console_pairs_after_even", false, true, 0, 4, std::vector<unsigned long>{16382, 16382, 16382, 858},
     pairs_at_the_edge::after_even},
    {"console_pairs_after_odd", false, true, 0, 4, std::vector<unsigned long>{16383, 16382, 16382, 858},
     pairs_at_the_edge::after_odd},
};

void PrintTo(const Scripted& scripted, std::ostream* out)
{
    *out << scripted.name;
}

class ScriptedOutput : public testing::TestWithParam<Scripted> {};

INSTANTIATE_TEST_SUITE_P(Outputs, ScriptedOutput, testing::ValuesIn(scripted_outputs),
                         [](const testing::TestParamInfo<Scripted>& param) {
                             return std::string(param.param.name);
                         });

TEST_P(ScriptedOutput, GetsTheWholeListingOrNothingAfterAFailure)
{
    const Scripted& scripted = GetParam();
    const std::string name = scripted.name;
    const std::wstring command_line = L"output_probe.exe " + std::wstring(name.begin(), name.end());
    const Outcome result = run({}, command_line, Output::pipe, L"output_probe.exe");
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err, "");
    Taken taken;
    ASSERT_TRUE(parse_record(result.out, taken)) << "no record: " << hex(result.out, 0, 64);
    const std::vector<std::wstring> entries = scripted.entries();
    EXPECT_TRUE(begins_with(taken.bytes, scripted.to_file ? mixed_listing::entry_lines(entries, crlf) : ""));
    EXPECT_EQ(taken.bytes.size(), scripted.to_file ? mixed_listing::entry_lines(entries, crlf).size() : 0u);
    EXPECT_TRUE(taken.units == (scripted.to_console ? console_text(entries) : L""))
        << taken.units.size() << " units taken through WriteConsoleW";
    if (scripted.file_calls != any_calls) {
        EXPECT_EQ(taken.file_calls, scripted.file_calls) << "WriteFile calls";
    }
    if (scripted.console_calls != any_calls) {
        EXPECT_EQ(taken.console_calls, scripted.console_calls) << "WriteConsoleW calls";
    }
    if (scripted.console_given) {
        EXPECT_EQ(taken.console_given, *scripted.console_given) << "the units each WriteConsoleW call was given";
    }
    if (scripted.to_console) {
        EXPECT_TRUE(pairs_whole(taken.units, taken.console_given));
    }
}

// Standard output that takes no listing, and what a reader can see of one there: where the
// listing can be looked for afterwards, it must not be there.
struct Missing {
    const char* name;
    Output output;
    bool readable;  // standard output can be read back (and must hold nothing); else, as `seen` says,
                    // no reader can exist, and the status and standard error are all there is to see
    const char* seen;
};

const Missing missing_outputs[] = {
    {"null_handle", Output::null_handle, false, "no handle: nothing that could be read"},
    {"invalid_handle", Output::invalid_handle, false, "a handle that names nothing: nothing that could be read"},
    {"broken_pipe", Output::broken_pipe, false, "the pipe's only reader closed its end before envlist.exe started"},
    {"read_only_file", Output::read_only_file, true, "the file, read back once envlist.exe has ended"},
    {"nul_device", Output::nul_device, false, "NUL keeps nothing that could be read"},
    {"detached_without_handles", Output::detached, false, "no console and no handle: nothing that could be read"},
    {"console_that_cannot_be_shown", Output::new_console, false,
     "a console of envlist.exe's own that no display shows, gone when it ends"},
    {"console_without_a_window", Output::hidden_console, false,
     "a console of envlist.exe's own without a window, gone when it ends"},
};

void PrintTo(const Missing& missing, std::ostream* out)
{
    *out << missing.name;
}

class MissingOutput : public testing::TestWithParam<Missing> {};

INSTANTIATE_TEST_SUITE_P(Outputs, MissingOutput, testing::ValuesIn(missing_outputs),
                         [](const testing::TestParamInfo<Missing>& param) {
                             return std::string(param.param.name);
                         });

// With nowhere to write, with writes that fail, to NUL, or on a console nobody sees, the listing is lost
// and the run goes on: no byte of it where it can be looked for, none on standard error either,
// status 1, no hang, no crash. The listing is far larger than a pipe holds.
TEST_P(MissingOutput, TheListingIsDroppedAndTheStatusIsOne)
{
    const Missing& missing = GetParam();
    SCOPED_TRACE(missing.seen);
    const Outcome result = run(mixed_listing::entries<wchar_t>(), ENVLIST_PROGRAM, missing.output);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.out_read, missing.readable) << "standard output read back";
    EXPECT_TRUE(result.out.empty()) << result.out.size() << " bytes reached a reader: " << hex(result.out, 0, 40);
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err, "");
}

}  // namespace
