// Shared pieces of the Windows backends: RAII owners for Win32 handles and
// UTF-8 <-> UTF-16 conversion. Included only by *_win.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kestal::platform::win {

// Owns a handle and closes it with `Close` unless it is `Invalid`.
template <typename H, auto Close, auto Invalid> class Owner {
public:
    Owner() = default;
    explicit Owner(H h)
        : m_h(h)
    {
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& o) noexcept
        : m_h(o.release())
    {
    }
    Owner& operator=(Owner&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~Owner() { reset(); }

    H get() const { return m_h; }
    H* out()
    {
        reset();
        return &m_h;
    }
    H release()
    {
        H h = m_h;
        m_h = Invalid();
        return h;
    }
    void reset(H h = Invalid())
    {
        if (m_h != Invalid())
            Close(m_h);
        m_h = h;
    }
    explicit operator bool() const { return m_h != Invalid(); }

private:
    H m_h = Invalid();
};

inline void closeHandle(HANDLE h)
{
    ::CloseHandle(h);
}
inline HANDLE nullHandle()
{
    return nullptr;
}
inline HANDLE invalidHandle()
{
    return INVALID_HANDLE_VALUE;
}

// A handle from OpenProcess, CreateEvent, ... (null when invalid).
using Handle = Owner<HANDLE, closeHandle, nullHandle>;
// A handle from CreateFile, CreateToolhelp32Snapshot, ... (INVALID_HANDLE_VALUE when invalid).
using FileHandle = Owner<HANDLE, closeHandle, invalidHandle>;

inline std::wstring toUtf16(std::string_view s)
{
    if (s.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string toUtf8(std::wstring_view w)
{
    if (w.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Whether `s` converts to UTF-16 without loss (toUtf16 gives "" for both
// failure and empty input).
inline bool isValidUtf8(std::string_view s)
{
    return s.empty()
        || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0) > 0;
}

} // namespace kestal::platform::win
