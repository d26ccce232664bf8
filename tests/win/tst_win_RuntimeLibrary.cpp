// LoadLibraryExW backend under Wine: a system library loads and hands out a
// working function; a missing file, a file that is no library and a name
// that is not exported are refused without a crash or a dialog.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/RuntimeLibrary.h"

#include <windows.h>

#include <fstream>
#include <string>

using namespace kestal::platform;

namespace {

std::string utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring tempFolder()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return dir;
}

} // namespace

TEST_CASE("the file name of a library carries the system's suffix")
{
    CHECK(runtimeLibraryFileName("gmesdk") == "gmesdk.dll");
}

TEST_CASE("a system library loads by full path and its export works")
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::string error;
    const auto library = RuntimeLibrary::open(utf8(std::wstring(system) + L"\\kernel32.dll"), &error);
    REQUIRE_MESSAGE(library.has_value(), error);
    using GetCurrentProcessIdFn = DWORD(WINAPI*)();
    auto* fn = reinterpret_cast<GetCurrentProcessIdFn>(library->symbol("GetCurrentProcessId"));
    REQUIRE(reinterpret_cast<void*>(fn) != nullptr);
    CHECK(fn() == GetCurrentProcessId());
    CHECK(library->symbol("NoSuchExportOfKernel32") == nullptr);
    CHECK(library->symbol(nullptr) == nullptr);
}

TEST_CASE("a missing file and a file that is no library are refused")
{
    const std::wstring folder = tempFolder();
    std::string error;
    CHECK_FALSE(RuntimeLibrary::open(utf8(folder + L"kestal-no-such-library.dll"), &error).has_value());
    CHECK_FALSE(error.empty());

    const std::wstring text = folder + L"kestal-not-a-library.dll";
    std::ofstream(text.c_str(), std::ios::binary) << "this is not a library";
    error.clear();
    CHECK_FALSE(RuntimeLibrary::open(utf8(text), &error).has_value());
    CHECK_FALSE(error.empty());
    DeleteFileW(text.c_str());

    CHECK_FALSE(RuntimeLibrary::open(std::string()).has_value());
}
