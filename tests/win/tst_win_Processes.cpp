// Processes backend under Wine. The test starts copies of its own program:
//   --sleep          sleeps 30 s
//   --spawn-sleeper  starts a "--sleep" child of its own, then sleeps 30 s
//   --exit           ends at once
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "platform/Processes.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>

using namespace kestal::platform;

namespace {

std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::string utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string fileName(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Child {
    PROCESS_INFORMATION pi {};
    ~Child()
    {
        if (pi.hProcess) {
            TerminateProcess(pi.hProcess, 9);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    std::uint32_t pid() const { return pi.dwProcessId; }
};

bool startSelf(const wchar_t* mode, PROCESS_INFORMATION& pi)
{
    const std::wstring exe = ownPath();
    std::wstring cmd = L"\"" + exe + L"\" " + mode;
    STARTUPINFOW si {};
    si.cb = sizeof si;
    return CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
}

std::optional<ProcessInfo> find(std::uint32_t pid)
{
    for (const ProcessInfo& p : listProcesses())
        if (p.pid == pid)
            return p;
    return std::nullopt;
}

template <typename F> bool waitFor(F condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(20);
    }
    return true;
}

std::optional<std::uint32_t> childOf(std::uint32_t parent)
{
    for (const ProcessInfo& p : listProcesses())
        if (p.parentPid == parent)
            return p.pid;
    return std::nullopt;
}

} // namespace

TEST_CASE("the current process")
{
    CHECK(currentProcessId() == GetCurrentProcessId());
    CHECK(isProcessRunning(currentProcessId()));
    const auto path = processImagePath(currentProcessId());
    REQUIRE(path.has_value());
    CHECK(lower(*path) == lower(utf8(ownPath())));
    const auto me = find(currentProcessId());
    REQUIRE(me.has_value());
    CHECK(lower(me->exeName) == lower(fileName(utf8(ownPath()))));
    CHECK(lower(me->imagePath) == lower(utf8(ownPath())));
}

TEST_CASE("a child is listed, terminated and gone")
{
    Child child;
    REQUIRE(startSelf(L"--sleep", child.pi));
    const auto info = find(child.pid());
    REQUIRE(info.has_value());
    CHECK(info->parentPid == GetCurrentProcessId());
    CHECK(lower(info->imagePath) == lower(utf8(ownPath())));
    CHECK(lower(info->exeName) == lower(fileName(utf8(ownPath()))));
    CHECK(isProcessRunning(child.pid()));

    CHECK(terminateProcess(child.pid(), false));
    REQUIRE(WaitForSingleObject(child.pi.hProcess, 10000) == WAIT_OBJECT_0);
    DWORD code = 0;
    CHECK(GetExitCodeProcess(child.pi.hProcess, &code));
    CHECK(code == 1);
    // Our handle keeps the process object, but it is no longer running.
    CHECK_FALSE(isProcessRunning(child.pid()));
    CHECK_FALSE(find(child.pid()).has_value());
}

TEST_CASE("an ended process whose handle is still open is not running")
{
    Child child;
    REQUIRE(startSelf(L"--exit", child.pi));
    REQUIRE(WaitForSingleObject(child.pi.hProcess, 10000) == WAIT_OBJECT_0);
    CHECK_FALSE(isProcessRunning(child.pid()));
    terminateProcess(child.pid(), false); // whatever it answers, nothing comes back to life
    CHECK_FALSE(isProcessRunning(child.pid()));
}

TEST_CASE("tree termination ends the grandchild first")
{
    Child child;
    REQUIRE(startSelf(L"--spawn-sleeper", child.pi));
    std::optional<std::uint32_t> grandchild;
    REQUIRE(waitFor([&] { return (grandchild = childOf(child.pid())).has_value(); }));
    HANDLE g = OpenProcess(SYNCHRONIZE, FALSE, *grandchild);
    REQUIRE(g != nullptr);
    CHECK(isProcessRunning(*grandchild));

    CHECK(terminateProcess(child.pid(), true));
    CHECK(WaitForSingleObject(child.pi.hProcess, 10000) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(g, 10000) == WAIT_OBJECT_0);
    CHECK_FALSE(isProcessRunning(*grandchild));
    CloseHandle(g);
}

// The twin: without `tree` the grandchild outlives its parent, so the case
// above would fail if the tree walk did nothing.
TEST_CASE("plain termination spares the grandchild")
{
    Child child;
    REQUIRE(startSelf(L"--spawn-sleeper", child.pi));
    std::optional<std::uint32_t> grandchild;
    REQUIRE(waitFor([&] { return (grandchild = childOf(child.pid())).has_value(); }));
    HANDLE g = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *grandchild);
    REQUIRE(g != nullptr);

    CHECK(terminateProcess(child.pid(), false));
    CHECK(WaitForSingleObject(child.pi.hProcess, 10000) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(g, 300) == WAIT_TIMEOUT);
    CHECK(isProcessRunning(*grandchild));
    TerminateProcess(g, 9);
    WaitForSingleObject(g, 10000);
    CloseHandle(g);
}

TEST_CASE("invalid ids")
{
    CHECK_FALSE(isProcessRunning(0));
    CHECK_FALSE(terminateProcess(0, false));
    CHECK_FALSE(terminateProcess(0, true));
    CHECK_FALSE(processImagePath(0).has_value());
    CHECK_FALSE(isProcessRunning(0xfffffff0u));
    CHECK_FALSE(terminateProcess(0xfffffff0u, true));
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        Sleep(30000);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--exit") == 0)
        return 0;
    if (argc > 1 && std::strcmp(argv[1], "--spawn-sleeper") == 0) {
        PROCESS_INFORMATION pi {};
        if (!startSelf(L"--sleep", pi))
            return 3;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        Sleep(30000);
        return 0;
    }
    doctest::Context context(argc, argv);
    return context.run();
}
