#include "platform/LocalServerName.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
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
// to everyone else. Opened without following a link and judged by what was
// opened, so nothing can be swapped in between the look and the verdict.
bool isPrivateFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    ::close(fd);
    return ok;
}

// A folder of ours, made shut to others when it is not there yet; whatever
// else is at the path is left as it is and refused.
bool isOwnFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return isPrivateFolder(path);
}

std::string encoded(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

} // namespace

std::string localServerName(const std::string& key)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/')) {
        const std::string folder = encoded(runtime);
        if (fitsSocketPath(folder + '/' + key) && isPrivateFolder(folder))
            return folder + '/' + key;
    }

    // Never a fixed name straight in a folder others may write to, such as
    // /tmp with TMPDIR unset.
    const std::string own = "/kestal-" + std::to_string(::geteuid());
    for (const std::string& folder : { encoded(QDir::tempPath()) + own, "/tmp" + own }) {
        if (fitsSocketPath(folder + '/' + key) && isOwnFolder(folder))
            return folder + '/' + key;
    }
    return {};
}

bool localPeerIsThisUser(std::intptr_t descriptor)
{
    if (descriptor < 0)
        return false;
    // The credentials the other side had when it began to listen.
    ucred peer {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && size == sizeof(peer) && peer.uid == ::geteuid();
}

} // namespace kestal::platform
