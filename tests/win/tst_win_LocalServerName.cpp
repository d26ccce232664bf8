// Local server names under Wine: whom the other end of a pipe belongs to.
// The test starts a copy of its own program:
//   --serve NAME  serves the pipe NAME to one client, then waits to be ended
// Wine has a single user, so the other side of the check (another user's
// pipe) cannot be made here; handles that say nothing about a user are.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "platform/LocalServerName.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace kestal::platform;

namespace {

std::wstring pipeName(const wchar_t* what)
{
    return L"\\\\.\\pipe\\kestal-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

HANDLE makePipe(const std::wstring& name)
{
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
}

// A client end of the pipe, waiting for the server to make it first.
HANDLE connectTo(const std::wstring& name)
{
    for (int i = 0; i < 200; ++i) {
        HANDLE h = CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
}

struct Child {
    PROCESS_INFORMATION pi {};
    ~Child()
    {
        if (pi.hProcess) {
            TerminateProcess(pi.hProcess, 9);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

bool startServer(const std::wstring& name, Child& child)
{
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    std::wstring cmd = L"\"" + exe + L"\" --serve " + name;
    STARTUPINFOW si {};
    si.cb = sizeof si;
    return CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child.pi);
}

std::intptr_t descriptor(HANDLE h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

} // namespace

TEST_CASE("a pipe served by another process of this user is this user's")
{
    const std::wstring name = pipeName(L"child");
    Child server;
    REQUIRE(startServer(name, server));
    HANDLE client = connectTo(name);
    REQUIRE(client != INVALID_HANDLE_VALUE);
    CHECK(localPeerIsThisUser(descriptor(client)));
    CloseHandle(client);
}

TEST_CASE("a handle that is no pipe names no user")
{
    CHECK_FALSE(localPeerIsThisUser(descriptor(nullptr)));
    CHECK_FALSE(localPeerIsThisUser(descriptor(INVALID_HANDLE_VALUE)));
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    REQUIRE(GetTempPathW(MAX_PATH, folder) > 0);
    REQUIRE(GetTempFileNameW(folder, L"kst", 0, path) != 0);
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    CHECK_FALSE(localPeerIsThisUser(descriptor(file)));
    CloseHandle(file);
}

TEST_CASE("the name is the key itself: pipe names need no folder")
{
    CHECK(localServerName("kestallauncher-single-instance") == "kestallauncher-single-instance");
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--serve") {
        const std::wstring name(argv[2], argv[2] + std::strlen(argv[2]));
        HANDLE pipe = makePipe(name);
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        ConnectNamedPipe(pipe, nullptr);
        Sleep(60000);
        return 0;
    }
    doctest::Context context(argc, argv);
    return context.run();
}
