// Windows backend of FileCommit: MoveFileExW without MOVEFILE_COPY_ALLOWED or
// MOVEFILE_REPLACE_EXISTING, and FlushFileBuffers.
#include "platform/FileCommit.h"
#include "platform/WinSupport.h"

namespace kestal::platform {

namespace {

bool usable(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos && win::isValidUtf8(path);
}

} // namespace

bool renameWithoutCopy(const std::string& fromUtf8, const std::string& toUtf8)
{
    if (!usable(fromUtf8) || !usable(toUtf8))
        return false;
    return ::MoveFileExW(win::toUtf16(fromUtf8).c_str(), win::toUtf16(toUtf8).c_str(), 0) != 0;
}

bool flushToDisk(const std::string& utf8Path)
{
    if (!usable(utf8Path))
        return false;
    // Shared with everyone, so a reader of the file does not make this fail.
    const win::FileHandle file(::CreateFileW(win::toUtf16(utf8Path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
        nullptr));
    if (!file)
        return false;
    return ::FlushFileBuffers(file.get()) != 0;
}

} // namespace kestal::platform
