// POSIX backend of FileLinks: Linux has no reparse points, only symbolic links.
#include "platform/FileLinks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace kestal::platform {

namespace {

bool failed(TreeRemoval& out, const std::string& path, int error)
{
    if (out.ok) {
        out.ok = false;
        out.failedPath = path;
        out.reason = std::generic_category().message(error);
    }
    return false;
}

bool removeEntry(const std::string& path, TreeRemoval& out)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || failed(out, path, errno);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT || failed(out, path, errno);
    // Opened without following, so a folder swapped for a link since the
    // look above is never entered.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(out, path, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return failed(out, path, error);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    bool all = true;
    for (const std::string& name : names)
        all = removeEntry(path + '/' + name, out) && all;
    // A folder left with something in it would only say "not empty".
    if (!all)
        return false;
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT || failed(out, path, errno);
}

} // namespace

bool isLinkOrReparsePoint(const std::string& utf8Path)
{
    struct stat st { };
    if (utf8Path.empty() || ::lstat(utf8Path.c_str(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode);
}

TreeRemoval removeWithoutFollowing(const std::string& utf8Path)
{
    TreeRemoval out;
    struct stat st { };
    if (utf8Path.empty() || ::lstat(utf8Path.c_str(), &st) != 0)
        return out;
    out.existed = true;
    out.wasLink = S_ISLNK(st.st_mode);
    removeEntry(utf8Path, out);
    return out;
}

} // namespace kestal::platform
