#include "platform/Console.h"

#include "platform/WinSupport.h"

namespace kestal::platform {

bool hasConsole()
{
    return ::GetConsoleWindow() != nullptr;
}

void writeErrorText(std::string_view utf8)
{
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE || utf8.empty())
        return;
    DWORD written = 0;
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        // A console takes UTF-16 as it is; narrow text it would read in its
        // own code page.
        const std::wstring wide = win::toUtf16(utf8);
        ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    ::WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

} // namespace kestal::platform
