// POSIX backend of FileLock: flock(2), which belongs to the open file, so a
// second open of the same file in this process does not share it, and a
// started program does not inherit it (the descriptor closes on exec).
#include "platform/FileLock.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::platform {

namespace {

bool usable(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

bool writeWhole(int fd, const std::string& text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Clock ticks from boot to this process's start (the 22nd field of its stat
// line, counted after the name, which may hold blanks and parentheses).
std::string startTicks()
{
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return "?";
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) { }
    return field.empty() ? "?" : field;
}

} // namespace

FileLock::Result FileLock::tryTake(const std::string& note)
{
    if (isTaken())
        return Result::Taken;
    if (!usable(m_path))
        return Result::Failed;
    // A holder that lets go removes the name and then closes; one that
    // opened the file before that locks a file no longer at the name, and
    // opens the name anew.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return Result::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Result::Held : Result::Failed;
        }
        struct stat locked { };
        struct stat named { };
        if (::fstat(fd, &locked) == 0 && ::lstat(m_path.c_str(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino) {
            // The note is for people; a lock whose note could not be written
            // is held all the same.
            writeWhole(fd, note);
            m_handle = fd;
            return Result::Taken;
        }
        ::close(fd);
    }
    return Result::Held;
}

void FileLock::release()
{
    if (!isTaken())
        return;
    // Removed while still held: whoever makes the name anew gets a new file.
    ::unlink(m_path.c_str());
    ::close(int(m_handle));
    m_handle = kNone;
}

std::string lockNote(const std::string& program, const std::string& host)
{
    return std::to_string(::getpid()) + '\n' + program + '\n' + host + '\n' + "started " + startTicks() + '\n';
}

} // namespace kestal::platform
