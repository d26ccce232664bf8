#include "platform/LocalServerName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestal::platform {

namespace {

bool fitsSocketPath(const std::string& path)
{
    return path.size() + 1 <= sizeof(sockaddr_un::sun_path);
}

// Whoever can enter the folder can reach the socket, or put one of their
// own in its place: a directory itself (no link to one), this user's, shut
// to everyone else.
bool isPrivateFolder(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

std::string encoded(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

} // namespace

std::string localServerName(const std::string& key)
{
    // Where Qt itself would put it.
    if (fitsSocketPath(encoded(QDir::tempPath()) + '/' + key))
        return key;

    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/')) {
        const std::string folder = encoded(runtime);
        if (fitsSocketPath(folder + '/' + key) && isPrivateFolder(folder))
            return folder + '/' + key;
    }

    const std::string own = "/tmp/kestal-" + std::to_string(::geteuid());
    if (!fitsSocketPath(own + '/' + key))
        return key;
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return key;
    return isPrivateFolder(own) ? own + '/' + key : key;
}

} // namespace kestal::platform
