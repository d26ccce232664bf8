// Windows backend of FileLinks: the reparse-point attribute of the entry.
#include "platform/FileLinks.h"
#include "platform/WinSupport.h"

namespace kestal::platform {

bool isLinkOrReparsePoint(const std::string& utf8Path)
{
    if (utf8Path.empty() || !win::isValidUtf8(utf8Path))
        return false;
    const DWORD attributes = ::GetFileAttributesW(win::toUtf16(utf8Path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace kestal::platform
