// POSIX backend of FileLinks: Linux has no reparse points, only symbolic links.
#include "platform/FileLinks.h"

#include <sys/stat.h>

namespace kestal::platform {

bool isLinkOrReparsePoint(const std::string& utf8Path)
{
    struct stat st { };
    if (utf8Path.empty() || ::lstat(utf8Path.c_str(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode);
}

} // namespace kestal::platform
