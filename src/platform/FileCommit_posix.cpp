// POSIX backend of FileCommit: renameat2 with RENAME_NOREPLACE, and fsync.
#include "platform/FileCommit.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::platform {

namespace {

bool usable(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

bool renameWithoutCopy(const std::string& fromUtf8, const std::string& toUtf8)
{
    if (!usable(fromUtf8) || !usable(toUtf8))
        return false;
    if (::renameat2(AT_FDCWD, fromUtf8.c_str(), AT_FDCWD, toUtf8.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without RENAME_NOREPLACE: look first. The window between
    // the look and the rename is ours alone, since only this launcher writes
    // these names.
    struct stat st { };
    if (::lstat(toUtf8.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(fromUtf8.c_str(), toUtf8.c_str()) == 0;
}

bool flushToDisk(const std::string& utf8Path)
{
    if (!usable(utf8Path))
        return false;
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace kestal::platform
