// FileLock under Wine: a lock another holder has (a second object of this
// process, another process, a Qt lock file of an older launcher held open)
// is refused; one whose holder ended, however it ended, is taken whatever
// process id it names; the note stays readable while the lock is held; and
// letting go removes the file.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include "platform/FileLock.h"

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
    return wintest::freshFolder(L"kestal-lock-", '/');
}

std::string read(const std::string& path)
{
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// This program again, as "--hold <path>": it takes the lock, says so in
// "<path>.taken", and waits to be ended.
PROCESS_INFORMATION startHolder(const std::string& path)
{
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --hold \"" + wide(path) + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    for (int i = 0; i < 300 && !exists(path + ".taken"); ++i)
        Sleep(50);
    return process;
}

int hold(const std::string& path)
{
    FileLock lock(path);
    if (lock.tryTake("holder\n") != FileLock::Result::Taken)
        return 3;
    std::ofstream(wide(path + ".taken").c_str()) << "x";
    Sleep(INFINITE);
    return 0;
}

} // namespace

TEST_CASE("a free lock is taken with its note, which stays readable, and letting go removes it")
{
    const std::string path = freshFolder() + "stage-\xe4\xb8\xad.lock"; // "stage-中.lock"
    {
        FileLock lock(path);
        REQUIRE(lock.tryTake("1234\nKestal\nhost\nstarted 1\n") == FileLock::Result::Taken);
        CHECK(lock.isTaken());
        CHECK(read(path) == "1234\nKestal\nhost\nstarted 1\n");
        CHECK(lock.tryTake("again") == FileLock::Result::Taken);
        FileLock other(path);
        CHECK(other.tryTake("other") == FileLock::Result::Held);
    }
    CHECK_FALSE(exists(path));
    FileLock later(path);
    CHECK(later.tryTake("later") == FileLock::Result::Taken);
}

TEST_CASE("a lock naming this very process but held by nobody is taken")
{
    const std::string path = freshFolder() + "kestal_addon_local.zip.lock";
    std::ofstream(wide(path).c_str(), std::ios::binary) << GetCurrentProcessId() << "\nKestal\nhost\n";
    FileLock lock(path);
    CHECK(lock.tryTake("mine") == FileLock::Result::Taken);
}

TEST_CASE("another process's lock is refused until that process is ended")
{
    const std::string path = freshFolder() + "stage-abc.lock";
    PROCESS_INFORMATION holder = startHolder(path);
    REQUIRE(exists(path + ".taken"));
    FileLock lock(path);
    CHECK(lock.tryTake("waiting") == FileLock::Result::Held);
    TerminateProcess(holder.hProcess, 9);
    WaitForSingleObject(holder.hProcess, 10000);
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    CHECK(lock.tryTake("next") == FileLock::Result::Taken);
    CHECK(read(path) == "next");
}

TEST_CASE("a Qt lock file held open by a launcher of an older version is refused")
{
    const std::string path = freshFolder() + "stage-old.lock";
    // As QLockFile holds its file: shared for reading only.
    HANDLE qtLock = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(qtLock != INVALID_HANDLE_VALUE);
    FileLock lock(path);
    CHECK(lock.tryTake("mine") == FileLock::Result::Held);
    CloseHandle(qtLock);
    CHECK(lock.tryTake("mine") == FileLock::Result::Taken);
}

TEST_CASE("the note names this process and when it started")
{
    const std::string note = lockNote("Kestal", "host");
    CHECK(note.rfind(std::to_string(GetCurrentProcessId()) + "\nKestal\nhost\nstarted ", 0) == 0);
    CHECK(note.find("started ?") == std::string::npos);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--hold")
        return hold(argv[2]);
    doctest::Context context(argc, argv);
    return context.run();
}
