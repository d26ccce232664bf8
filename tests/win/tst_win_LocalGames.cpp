// The LAN game lookups under Wine: registry values the test writes itself
// (strings, odd types, both hives, the 64-bit view), the drive roots, the
// running-image check through the system's tasklist and the removal of a
// compatibility-mode entry through the system's reg.exe.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/LocalGames.h"

#include <windows.h>

#include <cctype>
#include <chrono>
#include <string>

using namespace kestal::platform;
using namespace std::chrono_literals;

namespace {

constexpr wchar_t kKeyW[] = L"Software\\KestalLocalGamesTest";
constexpr char kKey[] = "Software\\KestalLocalGamesTest";
constexpr wchar_t kLayersW[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

struct TestKey {
    HKEY root;
    explicit TestKey(HKEY r)
        : root(r)
    {
        RegDeleteTreeW(root, kKeyW);
        HKEY h = nullptr;
        REQUIRE(RegCreateKeyExW(root, kKeyW, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr)
            == ERROR_SUCCESS);
        RegCloseKey(h);
    }
    ~TestKey() { RegDeleteTreeW(root, kKeyW); }
    void set(const wchar_t* name, DWORD type, const void* data, DWORD size) const
    {
        REQUIRE(RegSetKeyValueW(root, kKeyW, name, type, data, size) == ERROR_SUCCESS);
    }
    void setString(const wchar_t* name, const std::wstring& s, DWORD type = REG_SZ) const
    {
        set(name, type, s.c_str(), static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
    }
};

std::wstring ownImageName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(p.find_last_of(L"\\/") + 1);
}

std::string utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace

TEST_CASE("string values of both hives come back as UTF-8")
{
    TestKey user(HKEY_CURRENT_USER);
    TestKey machine(HKEY_LOCAL_MACHINE);
    user.setString(L"SteamPath", L"c:/program files (x86)/steam");
    machine.setString(L"InstallPath", L"D:\\\u6e38\u620f\\Half-Life");
    machine.setString(L"Expand", L"%ProgramFiles%\\Steam", REG_EXPAND_SZ);
    CHECK(registryString(RegistryHive::CurrentUser, kKey, "SteamPath") == "c:/program files (x86)/steam");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "InstallPath") == "D:\\\xe6\xb8\xb8\xe6\x88\x8f\\Half-Life");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Expand") == "%ProgramFiles%\\Steam");
    // Each hive answers for itself; names ignore case.
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "SteamPath") == "");
    CHECK(registryString(RegistryHive::CurrentUser, "software\\kestallocalgamestest", "steampath")
        == "c:/program files (x86)/steam");
}

TEST_CASE("odd types, embedded NULs, missing keys and values")
{
    TestKey machine(HKEY_LOCAL_MACHINE);
    const DWORD dword = 42;
    machine.set(L"Dword", REG_DWORD, &dword, sizeof dword);
    const BYTE binary[] = { 'C', 0, ':', 0, 0, 0 };
    machine.set(L"Binary", REG_BINARY, binary, sizeof binary);
    const wchar_t multi[] = L"C:\\a\0C:\\b\0";
    machine.set(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
    const wchar_t nul[] = L"C:\\game\0..\\..\\evil";
    machine.set(L"Nul", REG_SZ, nul, sizeof nul);
    machine.set(L"Unterminated", REG_SZ, L"C:\\x", 4 * sizeof(wchar_t));
    machine.setString(L"Long", std::wstring(5000, L'x'));
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Dword") == "");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Binary") == "");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Multi") == "");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Nul") == "C:\\game");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Unterminated") == "C:\\x");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Long") == std::string(5000, 'x'));
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "Missing") == "");
    CHECK(registryString(RegistryHive::LocalMachine, "Software\\KestalNoSuchKey", "InstallPath") == "");
    CHECK(registryString(RegistryHive::LocalMachine, kKey, "\xff") == ""); // not UTF-8
}

TEST_CASE("the WOW6432Node keys are read as named, from the 64-bit view")
{
    const wchar_t* key = L"SOFTWARE\\WOW6432Node\\KestalLocalGamesTest";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"InstallPath", REG_SZ, L"C:\\hl", 6 * sizeof(wchar_t))
        == ERROR_SUCCESS);
    CHECK(registryString(RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\KestalLocalGamesTest", "InstallPath")
        == "C:\\hl");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
}

TEST_CASE("drive roots: the existing ones, in the order asked")
{
    const auto roots = existingDriveRoots({ "Q:", "C:", "", "C:" });
    REQUIRE(roots.size() == 2);
    CHECK(roots[0] == "C:");
    CHECK(roots[1] == "C:");
}

// Wine 8's tasklist is a stub that prints nothing: there the check must
// report a tool that did not answer (the launch then goes on, the watcher
// keeps the game as running). Where the tool lists processes, it must find
// this test's own image in any case and not a missing one.
TEST_CASE("tasklist: a running image, a missing one, or a tool that does not answer")
{
    const std::string self = utf8(ownImageName());
    REQUIRE(!self.empty());
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const ToolAnswer own = imageListed(self, 2000ms, 10000ms);
    if (own == ToolAnswer::Failed) {
        MESSAGE("tasklist printed nothing (Wine's stub): every check reports Failed");
        CHECK(imageListed("kestal-no-such-game.exe", 2000ms, 10000ms) == ToolAnswer::Failed);
        return;
    }
    CHECK(own == ToolAnswer::Yes);
    CHECK(imageListed(upper, 2000ms, 10000ms) == ToolAnswer::Yes);
    CHECK(imageListed("kestal-no-such-game.exe", 2000ms, 10000ms) == ToolAnswer::No);
}

TEST_CASE("reg.exe removes the compatibility entry of that executable only")
{
    const std::wstring game = L"C:\\Games\\Half Life\\hl.exe";
    const std::wstring other = L"C:\\Games\\other.exe";
    const std::wstring layer = L"~ WINXPSP3";
    for (const std::wstring& v : { game, other })
        REQUIRE(RegSetKeyValueW(HKEY_CURRENT_USER, kLayersW, v.c_str(), REG_SZ, layer.c_str(),
                    static_cast<DWORD>((layer.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS);
    deleteCompatibilityLayer("C:/Windows/System32/reg.exe", utf8(game), 20000ms);
    DWORD size = 0;
    CHECK(RegGetValueW(HKEY_CURRENT_USER, kLayersW, game.c_str(), RRF_RT_ANY, nullptr, nullptr, &size)
        == ERROR_FILE_NOT_FOUND);
    CHECK(
        RegGetValueW(HKEY_CURRENT_USER, kLayersW, other.c_str(), RRF_RT_ANY, nullptr, nullptr, &size) == ERROR_SUCCESS);
    // A missing entry is the usual case and harms nothing.
    deleteCompatibilityLayer("C:/Windows/System32/reg.exe", utf8(game), 20000ms);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kLayersW, other.c_str());
}
