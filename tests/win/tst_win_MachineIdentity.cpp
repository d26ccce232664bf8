// Registry and volume backend under Wine. The test writes its own values
// under HKEY_LOCAL_MACHINE (the Wine prefix of the run is ours) and reads
// them back through the backend, so it checks behaviour, not Wine's values.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/MachineIdentity.h"

#include <windows.h>

#include <cwctype>
#include <string>

using namespace kestal::platform;

namespace {

constexpr wchar_t kTestKeyW[] = L"SOFTWARE\\KestalPlatformTest";
constexpr char kTestKey[] = "SOFTWARE\\KestalPlatformTest";

void setValue(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    REQUIRE(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kTestKeyW, name, type, data, size) == ERROR_SUCCESS);
}

void setString(const wchar_t* name, DWORD type, const std::wstring& s)
{
    setValue(name, type, s.c_str(), static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
}

struct TestKey {
    TestKey()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKeyW);
        HKEY h = nullptr;
        REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKeyW, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
            == ERROR_SUCCESS);
        RegCloseKey(h);
    }
    ~TestKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKeyW); }
};

} // namespace

TEST_CASE("string values come back as UTF-8")
{
    TestKey key;
    setString(L"Plain", REG_SZ, L"h\u00e9llo \u4e2d\u6587");
    setString(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
    setString(L"Empty", REG_SZ, L"");
    CHECK(machineRegistryString(kTestKey, "Plain") == "h\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87");
    CHECK(machineRegistryString(kTestKey, "Expand") == "%SystemRoot%\\x"); // as stored, not expanded
    CHECK(machineRegistryString(kTestKey, "Empty") == "");
    // Names ignore case, as everywhere in the registry.
    CHECK(machineRegistryString("software\\kestalplatformtest", "plain") == "h\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87");
}

TEST_CASE("a string ends at its first NUL")
{
    TestKey key;
    const wchar_t data[] = L"ab\0cd";
    setValue(L"Nul", REG_SZ, data, sizeof data);
    CHECK(machineRegistryString(kTestKey, "Nul") == "ab");
    // Stored without any terminating NUL at all.
    setValue(L"Unterminated", REG_SZ, L"xyz", 3 * sizeof(wchar_t));
    CHECK(machineRegistryString(kTestKey, "Unterminated") == "xyz");
}

TEST_CASE("DWORD values come back as unsigned decimal")
{
    TestKey key;
    DWORD v = 0xffffffffu;
    setValue(L"Max", REG_DWORD, &v, sizeof v);
    v = 1700000000u;
    setValue(L"Date", REG_DWORD, &v, sizeof v);
    v = 0;
    setValue(L"Zero", REG_DWORD, &v, sizeof v);
    CHECK(machineRegistryString(kTestKey, "Max") == "4294967295");
    CHECK(machineRegistryString(kTestKey, "Date") == "1700000000");
    CHECK(machineRegistryString(kTestKey, "Zero") == "0");
}

TEST_CASE("other types, long values and missing ones are empty")
{
    TestKey key;
    const BYTE binary[] = { 1, 2, 3, 4 };
    setValue(L"Binary", REG_BINARY, binary, sizeof binary);
    const ULONGLONG q = 42;
    setValue(L"Qword", REG_QWORD, &q, sizeof q);
    const wchar_t multi[] = L"a\0b\0";
    setValue(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
    setString(L"Long", REG_SZ, std::wstring(300, L'x')); // 602 bytes: past the 512-byte buffer
    setString(L"Fits", REG_SZ, std::wstring(255, L'y')); // 512 bytes with its NUL
    CHECK(machineRegistryString(kTestKey, "Binary") == "");
    CHECK(machineRegistryString(kTestKey, "Qword") == "");
    CHECK(machineRegistryString(kTestKey, "Multi") == "");
    CHECK(machineRegistryString(kTestKey, "Long") == "");
    CHECK(machineRegistryString(kTestKey, "Fits") == std::string(255, 'y'));
    CHECK(machineRegistryString(kTestKey, "Missing") == "");
    CHECK(machineRegistryString("SOFTWARE\\KestalNoSuchKey", "Plain") == "");
}

TEST_CASE("key existence")
{
    {
        TestKey key;
        CHECK(machineRegistryKeyExists(kTestKey));
        CHECK(machineRegistryKeyExists("SOFTWARE"));
    }
    CHECK_FALSE(machineRegistryKeyExists(kTestKey));
    CHECK_FALSE(machineRegistryKeyExists("SOFTWARE\\KestalNoSuchKey\\Deeper"));
}

TEST_CASE("the machine GUID has the form Windows gives it")
{
    const std::string guid = machineRegistryString("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
    REQUIRE(guid.size() == 36);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        CAPTURE(i);
        if (i == 8 || i == 13 || i == 18 || i == 23)
            CHECK(guid[i] == '-');
        else
            CHECK(std::iswxdigit(static_cast<wint_t>(guid[i])));
    }
    CHECK(machineRegistryString("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid") == guid);
}

TEST_CASE("the system volume has a serial number")
{
    const auto serial = systemVolumeSerial();
    REQUIRE(serial.has_value());
    CHECK(systemVolumeSerial() == serial);
}
