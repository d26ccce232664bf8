// FileCommit under Wine: MoveFileExW never replaces and never copies, a file
// held open without delete sharing (as the game holds its archives) stays
// where it is, and FlushFileBuffers through a name.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/FileCommit.h"

#include "WinTestFiles.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace kestal::platform;

namespace {

using wintest::narrow;
using wintest::wide;

std::string freshFolder()
{
    return wintest::freshFolder(L"kestal-commit-", '/');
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
