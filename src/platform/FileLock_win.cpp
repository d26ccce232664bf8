// Windows backend of FileLock: LockFileEx on a handle kept open for the
// lock's life. The locked byte lies far past the note, so reading the note
// is never refused. Every opener shares reading and writing but not
// deleting: the file can only be deleted while nobody has it open, so whoever
// opens the name gets the one file all others have open. A handle belongs to
// its own open, so a second open of the file in this process does not share
// the lock, and no started program inherits it.
#include "platform/FileLock.h"
#include "platform/WinSupport.h"

namespace kestal::platform {

namespace {

// One byte at 1 TiB: no note comes near it.
constexpr DWORD kLockedOffsetHigh = 0x100;

bool usable(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos && win::isValidUtf8(path);
}

OVERLAPPED lockedRange()
{
    OVERLAPPED at {};
    at.Offset = 0;
    at.OffsetHigh = kLockedOffsetHigh;
    return at;
}

void writeWhole(HANDLE file, const std::string& text)
{
    LARGE_INTEGER start {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return;
    DWORD written = 0;
    if (!text.empty() && !::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr))
        return;
    ::SetEndOfFile(file);
}

} // namespace

FileLock::Result FileLock::tryTake(const std::string& note)
{
    if (isTaken())
        return Result::Taken;
    if (!usable(m_path))
        return Result::Failed;
    // Not inheritable (no security attributes): a started extractor must
    // not keep the lock alive after the launcher.
    win::FileHandle file(
        ::CreateFileW(win::toUtf16(m_path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        // Qt's lock files, which a launcher of an older version makes, are
        // held open without write sharing.
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? Result::Held : Result::Failed;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return Result::Failed;
    OVERLAPPED at = lockedRange();
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_LOCK_VIOLATION ? Result::Held : Result::Failed;
    }
    writeWhole(file.get(), note);
    ::FlushFileBuffers(file.get());
    m_handle = reinterpret_cast<std::intptr_t>(file.release());
    return Result::Taken;
}

void FileLock::release()
{
    if (!isTaken())
        return;
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    m_handle = kNone;
    OVERLAPPED at = lockedRange();
    ::UnlockFileEx(file, 0, 1, 0, &at);
    ::CloseHandle(file);
    // Refused while anyone has the file open. One judging it right now (a
    // start looking for what killed installs left) lets go of it at once,
    // unless it takes the lock, and then removes the file itself.
    const std::wstring path = win::toUtf16(m_path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::DeleteFileW(path.c_str()) || ::GetLastError() != ERROR_SHARING_VIOLATION)
            return;
        ::Sleep(5);
    }
}

std::string lockNote(const std::string& program, const std::string& host)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    std::string started = "?";
    if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        started = std::to_string((std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    return std::to_string(::GetCurrentProcessId()) + '\n' + program + '\n' + host + '\n' + "started " + started + '\n';
}

} // namespace kestal::platform
