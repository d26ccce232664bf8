// Windows backend of FileLinks: the reparse-point attribute of the entry.
#include "platform/FileLinks.h"
#include "platform/WinSupport.h"

#include <vector>

namespace kestal::platform {

namespace {

bool failed(TreeRemoval& out, const std::wstring& path, DWORD error)
{
    if (!out.ok)
        return false;
    out.ok = false;
    out.failedPath = win::toUtf8(path);
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' '))
        reason.pop_back();
    out.reason = reason.empty() ? "error " + std::to_string(error) : win::toUtf8(reason);
    return false;
}

bool gone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool removeEntry(const std::wstring& path, TreeRemoval& out)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return gone(error) || failed(out, path, error);
    }
    // A read-only entry refuses deletion; the attribute is the entry's own,
    // also on a link.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        const DWORD kept = attributes
            & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED
                | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY);
        ::SetFileAttributesW(path.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
    }
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or a folder link goes with RemoveDirectoryW, which removes
    // the link and leaves its target alone.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT || !folder) {
        const BOOL removed = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
        if (removed)
            return true;
        const DWORD error = ::GetLastError();
        return gone(error) || failed(out, path, error);
    }
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found {};
    const HANDLE search
        = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return failed(out, path, error);
    } else {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    bool all = true;
    for (const std::wstring& name : names)
        all = removeEntry(path + L"\\" + name, out) && all;
    // A folder left with something in it would only say "not empty".
    if (!all)
        return false;
    if (::RemoveDirectoryW(path.c_str()))
        return true;
    const DWORD error = ::GetLastError();
    return gone(error) || failed(out, path, error);
}

} // namespace

bool isLinkOrReparsePoint(const std::string& utf8Path)
{
    if (utf8Path.empty() || !win::isValidUtf8(utf8Path))
        return false;
    const DWORD attributes = ::GetFileAttributesW(win::toUtf16(utf8Path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TreeRemoval removeWithoutFollowing(const std::string& utf8Path)
{
    TreeRemoval out;
    if (utf8Path.empty() || !win::isValidUtf8(utf8Path))
        return out;
    std::wstring path = win::toUtf16(utf8Path);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return out;
    out.existed = true;
    out.wasLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    removeEntry(path, out);
    return out;
}

} // namespace kestal::platform
