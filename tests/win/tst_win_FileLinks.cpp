// Removing a folder without following links, under Wine: a linked folder
// loses its link and keeps what it leads to; a file held open without delete
// sharing stays, with the system's reason, and everything else goes.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/FileLinks.h"

#include "WinTestFiles.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace kestal::platform;

namespace {

using wintest::narrow;
using wintest::wide;

std::string freshFolder()
{
    return wintest::freshFolder(L"kestal-links-", '\\');
}

void write(const std::string& path, const std::string& content)
{
    std::ofstream(wide(path).c_str(), std::ios::binary) << content;
}

bool exists(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct MountPointBuffer {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR paths[1024];
};

// A junction at `link` to `target`, as "mklink /J" makes one.
bool makeJunction(const std::wstring& link, const std::wstring& target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    MountPointBuffer b {};
    b.tag = IO_REPARSE_TAG_MOUNT_POINT;
    b.substituteLength = WORD(substitute.size() * sizeof(WCHAR));
    b.printOffset = WORD(b.substituteLength + sizeof(WCHAR));
    b.printLength = WORD(target.size() * sizeof(WCHAR));
    std::memcpy(b.paths, substitute.c_str(), b.substituteLength);
    std::memcpy(reinterpret_cast<char*>(b.paths) + b.printOffset, target.c_str(), b.printLength);
    b.dataLength = WORD(8 + b.printOffset + b.printLength + sizeof(WCHAR));
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, b.dataLength + 8, nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    if (!ok)
        RemoveDirectoryW(link.c_str());
    return ok;
}

} // namespace

TEST_CASE("a real folder goes whole, read-only files included")
{
    const std::string dir = freshFolder();
    const std::string wtf = dir + "WTF";
    CreateDirectoryW(wide(wtf).c_str(), nullptr);
    CreateDirectoryW(wide(wtf + "\\Account").c_str(), nullptr);
    write(wtf + "\\Account\\\xe5\xae\x8f.txt", "macro"); // "宏.txt"
    write(wtf + "\\Config.wtf", "cfg");
    SetFileAttributesW(wide(wtf + "\\Config.wtf").c_str(), FILE_ATTRIBUTE_READONLY);
    const TreeRemoval done = removeWithoutFollowing(wtf);
    CHECK(done.existed);
    CHECK_FALSE(done.wasLink);
    CHECK_MESSAGE(done.ok, done.reason);
    CHECK_FALSE(exists(wtf));
    CHECK_FALSE(removeWithoutFollowing(wtf).existed);
}

// Where the system makes junctions, they are made here. Wine 8.0 refuses
// them (and its folder symbolic links lead nowhere); there the test takes
// the host links its wrapper made in KESTAL_HOST_LINK_DIR: "shared" with
// Config.wtf, "WTF" -> shared, and "Cache" with own.wdb and "linked" ->
// ../shared. Wine shows such a link as a folder with the reparse-point
// attribute.
TEST_CASE("a linked folder, at the top or inside, loses the link and keeps what it leads to")
{
    std::string dir = freshFolder();
    CreateDirectoryW(wide(dir + "shared").c_str(), nullptr);
    write(dir + "shared\\Config.wtf", "shared");
    CreateDirectoryW(wide(dir + "Cache").c_str(), nullptr);
    write(dir + "Cache\\own.wdb", "own");
    if (makeJunction(wide(dir + "WTF"), wide(dir + "shared"))) {
        MESSAGE("linked folders: junctions");
        REQUIRE(makeJunction(wide(dir + "Cache\\linked"), wide(dir + "shared")));
    } else {
        // Wide: the narrow environment is in the code page, and the clone's
        // path may hold Chinese.
        const wchar_t* host = _wgetenv(L"KESTAL_HOST_LINK_DIR");
        REQUIRE_MESSAGE(host, "the system refuses junctions and no host link was prepared");
        MESSAGE("linked folders: host links");
        dir = narrow(host);
        for (char& c : dir)
            c = c == '/' ? '\\' : c;
        dir += "\\";
    }
    REQUIRE(exists(dir + "WTF\\Config.wtf"));
    REQUIRE(exists(dir + "Cache\\linked\\Config.wtf"));

    // Windows removes a junction with RemoveDirectoryW whatever its target
    // holds. Wine 8.0 answers ERROR_DIR_NOT_EMPTY for a host link to a
    // folder with files: there the link stays, named with that reason, and
    // nothing behind it is touched.
    const auto linkWentOrStayed = [](const TreeRemoval& done, const std::string& link) {
        CHECK_MESSAGE((done.ok || done.failedPath == link), done.failedPath);
        CHECK(done.ok == done.reason.empty());
        if (!done.ok)
            MESSAGE("the link stayed: " << done.reason);
    };

    const TreeRemoval inside = removeWithoutFollowing(dir + "Cache");
    CHECK(inside.existed);
    CHECK_FALSE(inside.wasLink);
    linkWentOrStayed(inside, dir + "Cache\\linked");
    CHECK_FALSE(exists(dir + "Cache\\own.wdb"));
    CHECK(exists(dir + "shared\\Config.wtf"));

    const TreeRemoval link = removeWithoutFollowing(dir + "WTF");
    CHECK(link.existed);
    CHECK(link.wasLink);
    linkWentOrStayed(link, dir + "WTF");
    CHECK(exists(dir + "shared\\Config.wtf"));
}

TEST_CASE("a file held open without delete sharing stays with the system's reason; the rest goes")
{
    const std::string dir = freshFolder();
    const std::string cache = dir + "Cache";
    CreateDirectoryW(wide(cache).c_str(), nullptr);
    CreateDirectoryW(wide(cache + "\\WDB").c_str(), nullptr);
    write(cache + "\\WDB\\itemcache.wdb", "held");
    write(cache + "\\WDB\\other.wdb", "other");
    HANDLE held = CreateFileW(wide(cache + "\\WDB\\itemcache.wdb").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    const TreeRemoval done = removeWithoutFollowing(cache);
    CloseHandle(held);
    CHECK(done.existed);
    CHECK_FALSE(done.ok);
    CHECK(done.failedPath == cache + "\\WDB\\itemcache.wdb");
    CHECK_FALSE(done.reason.empty());
    MESSAGE("reason: " << done.reason);
    CHECK_FALSE(exists(cache + "\\WDB\\other.wdb"));
    CHECK(exists(cache + "\\WDB\\itemcache.wdb"));
    CHECK(removeWithoutFollowing(cache).ok);
    CHECK_FALSE(exists(cache));
}
