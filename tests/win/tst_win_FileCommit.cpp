// FileCommit under Wine: MoveFileExW never replaces and never copies, a file
// held open without delete sharing (as the game holds its archives) stays
// where it is, and FlushFileBuffers through a name.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/FileCommit.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace kestal::platform;

namespace {

// A fresh folder under the temporary folder, as UTF-8 with "/" separators.
std::string freshFolder()
{
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    std::wstring dir = std::wstring(base) + L"kestal-commit-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(GetTickCount64());
    CreateDirectoryW(dir.c_str(), nullptr);
    const int n = WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out + "/";
}

std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

void write(const std::string& path, const std::string& content)
{
    std::ofstream(wide(path).c_str(), std::ios::binary) << content;
}

std::string read(const std::string& path)
{
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_CASE("a rename to a free name moves the file, also with a Chinese name")
{
    const std::string dir = freshFolder();
    write(dir + "x.part", "new");
    CHECK(renameWithoutCopy(dir + "x.part", dir + "\xe8\xa1\xa5\xe4\xb8\x81.MPQ")); // "补丁.MPQ"
    CHECK(read(dir + "x.part") == "<missing>");
    CHECK(read(dir + "\xe8\xa1\xa5\xe4\xb8\x81.MPQ") == "new");
}

TEST_CASE("a rename onto an existing name fails and changes nothing")
{
    const std::string dir = freshFolder();
    write(dir + "x.part", "new");
    write(dir + "Wow.exe", "old");
    CHECK_FALSE(renameWithoutCopy(dir + "x.part", dir + "Wow.exe"));
    CHECK(read(dir + "x.part") == "new");
    CHECK(read(dir + "Wow.exe") == "old");
}

TEST_CASE("a file held open without delete sharing is not moved, and not copied either")
{
    const std::string dir = freshFolder();
    write(dir + "patch.MPQ", "held");
    HANDLE held = CreateFileW(wide(dir + "patch.MPQ").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    CHECK_FALSE(renameWithoutCopy(dir + "patch.MPQ", dir + "patch.MPQ.old"));
    CHECK(read(dir + "patch.MPQ.old") == "<missing>");
    CloseHandle(held);
    CHECK(read(dir + "patch.MPQ") == "held");
    CHECK(renameWithoutCopy(dir + "patch.MPQ", dir + "patch.MPQ.old"));
}

TEST_CASE("a name with a NUL is refused rather than cut short")
{
    const std::string dir = freshFolder();
    write(dir + "x.part", "new");
    write(dir + "Wow.exe", "old");
    CHECK_FALSE(renameWithoutCopy(dir + "x.part", dir + std::string("Wow.exe\0.x", 10)));
    CHECK(read(dir + "Wow.exe") == "old");
}

TEST_CASE("flushing a file by its name")
{
    const std::string dir = freshFolder();
    write(dir + "x.part", "payload");
    CHECK(flushToDisk(dir + "x.part"));
    CHECK(read(dir + "x.part") == "payload");
    CHECK_FALSE(flushToDisk(dir + "missing"));
}
