// What the Windows backends' file tests share: names as UTF-8 and as the
// system's wide text, and a fresh folder of a test's own.
#pragma once

#include <windows.h>

#include <string>

namespace wintest {

inline std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

// A fresh folder under the temporary folder, named by `prefix`, this process
// and the time, as UTF-8 ending in `separator`.
inline std::string freshFolder(const std::wstring& prefix, char separator)
{
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    const std::wstring dir = std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(GetTickCount64());
    CreateDirectoryW(dir.c_str(), nullptr);
    return narrow(dir) + separator;
}

} // namespace wintest
