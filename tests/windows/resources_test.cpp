// What envlist.exe says it is, read back through the system: its version resource through
// GetFileVersionInfoW and VerQueryValueW, its application manifest as resource 1 of RT_MANIFEST.
// envlist.exe is in the working directory; the expected values come from the build.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The absolute path built from the working directory, or an empty string on failure. Given an
// absolute path, LoadLibraryExW does not go through its search order.
std::wstring envlist_path()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetFullPathNameW(ENVLIST_PROGRAM, MAX_PATH, path, nullptr);
    // On success the length leaves out the closing NUL, so it is at most 259. A buffer that is too
    // small gives the size needed, NUL included: a path of 300 characters gives 301 and fails the
    // second test.
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// envlist.exe's whole version resource, as GetFileVersionInfoW gives it.
std::vector<unsigned char> version_info()
{
    const std::wstring path = envlist_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<unsigned char> info(size);
    // The vector already holds size zero bytes, so a failed read must clear it: callers take an
    // empty vector as the only sign of failure.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        info.clear();
    }
    return info;
}

struct StringValue {
    const wchar_t* name;
    const wchar_t* value;
};

// Narrows unit by unit with no encoding step, so it is right for ASCII alone.
std::string narrow(const wchar_t* ascii)
{
    return std::string(ascii, ascii + wcslen(ascii));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StringValue.
void PrintTo(const StringValue& value, std::ostream* out)
{
    *out << narrow(value.name);
}

class VersionStringTest : public testing::TestWithParam<StringValue> {};

INSTANTIATE_TEST_SUITE_P(
    Values, VersionStringTest,
    testing::Values(StringValue{L"CompanyName", L"the envlist authors"},
                    StringValue{L"FileVersion", ENVLIST_VERSION},
                    StringValue{L"ProductVersion", ENVLIST_VERSION},
                    StringValue{L"FileDescription", ENVLIST_DESCRIPTION},
                    StringValue{L"ProductName", L"envlist"},
                    StringValue{L"InternalName", L"envlist"},
                    StringValue{L"LegalCopyright", ENVLIST_COPYRIGHT},
                    StringValue{L"OriginalFilename", ENVLIST_PROGRAM}),
    [](const testing::TestParamInfo<StringValue>& param) { return narrow(param.param.name); });

TEST_P(VersionStringTest, IsTheBuildsInUSEnglish)
{
    const std::vector<unsigned char> info = version_info();
    ASSERT_FALSE(info.empty()) << "no version resource, error " << GetLastError();
    // The table's key is the language and the code page in hexadecimal: 0409, then 04B0, which is
    // 1200. The Translation test below expects the same two numbers.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + GetParam().name;
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), &value, &length));
    // The length counts the closing NUL.
    ASSERT_GT(length, 0u);
    // value points into info, which must outlive it. Without the check above, a length of 0 would
    // wrap to a huge count here.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value), length - 1), GetParam().value);
}

TEST(VersionInfo, TheTranslationIsUSEnglishInUnicode)
{
    const std::vector<unsigned char> info = version_info();
    ASSERT_FALSE(info.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // For this binary value the length is in bytes: 4 means exactly one pair of language and code
    // page.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    const WORD* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

TEST(VersionInfo, TheFixedPartIsTheBuildsVersionOfAnApplication)
{
    const std::vector<unsigned char> info = version_info();
    ASSERT_FALSE(info.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const VS_FIXEDFILEINFO& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each DWORD packs two parts of the version, the earlier in the high word: 1.2.3 would give
    // 0x00010002 here and 0x00030000 below, with the fourth part 0.
    const DWORD major_minor = (ENVLIST_VERSION_MAJOR << 16) | ENVLIST_VERSION_MINOR;
    const DWORD patch_zero = ENVLIST_VERSION_PATCH << 16;
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, major_minor);
    EXPECT_EQ(fixed.dwFileVersionLS, patch_zero);
    EXPECT_EQ(fixed.dwProductVersionMS, major_minor);
    EXPECT_EQ(fixed.dwProductVersionLS, patch_zero);
    // Only flags that the mask declares valid count, and none of those may be set.
    EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
}

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names)
{
    // For a resource named by a number, the pointer is that number and not an address, so it is
    // stored as an integer and never dereferenced.
    reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
    return TRUE;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    // Moving on by one character also counts overlapping matches: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

TEST(Manifest, AsInvokerForWindows7To11AndTheOnlyOne)
{
    const std::wstring path = envlist_path();
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();

    // Resource 1 is the manifest the loader reads for a program; there is no other.
    std::vector<ULONG_PTR> names;
    EnumResourceNamesW(module, RT_MANIFEST, collect_name, reinterpret_cast<LONG_PTR>(&names));
    // This also catches a failed enumeration, which would leave the list empty.
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1});

    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = LoadResource(module, found);
    ASSERT_NE(loaded, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    // Resource data has no closing NUL, so the length comes from SizeofResource.
    const std::string manifest(bytes, SizeofResource(module, found));

    // With a start position of 0, rfind can match only at the very beginning, so even a byte order
    // mark before the declaration fails.
    EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n", 0), 0u);
    EXPECT_EQ(count(manifest, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), 1u);
    EXPECT_EQ(count(manifest, "version=\"" ENVLIST_VERSION_NARROW ".0\""), 1u);
    // The machine it is for, as this test program, built for the same one, is.
    const char* const machine = sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
    EXPECT_EQ(count(manifest, machine), 1u) << machine;
    // Together with the count above, this rules out a second architecture beside the expected one.
    EXPECT_EQ(count(manifest, "processorArchitecture="), 1u);
    // Windows 7, 8, 8.1, and 10 (which Windows 11 goes by), each once, and no other.
    for (const char* windows : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_EQ(count(manifest, std::string("<supportedOS Id=\"") + windows + "\"/>"), 1u) << windows;
    }
    // Four in total, with each of the four identifiers found once, leaves no room for a fifth.
    EXPECT_EQ(count(manifest, "<supportedOS "), 4u);
    FreeLibrary(module);
}

}  // namespace
