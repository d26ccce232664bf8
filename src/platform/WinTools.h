// The Windows tools the launcher starts (netstat, tasklist, the registry
// tool): started without a window, their output read from a pipe and decoded
// from the local code page. Shared by the *_win.cpp backends.
#pragma once

#include "platform/WinSupport.h"

#include <chrono>
#include <string>

namespace kestal::platform::win {

inline std::wstring systemTool(const wchar_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return std::wstring(dir) + L"\\" + name;
}

// Runs the tool with its standard output on a pipe; its output as UTF-8, or
// empty when it could not start or did not end within `timeout`.
inline std::string runTool(const std::wstring& exe, const std::wstring& args, std::chrono::milliseconds timeout)
{
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (exe.empty() || !::CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return {};
    Handle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi {};
    std::wstring commandLine = L"\"" + exe + L"\" " + args;
    if (!::CreateProcessW(
            exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return {};
    Handle process(pi.hProcess), thread(pi.hThread);
    writer.reset();

    std::string raw;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr))
            break; // the tool closed its end
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!::ReadFile(reader.get(), chunk.data(), available, &got, nullptr))
                break;
            raw.append(chunk.data(), got);
            continue;
        }
        if (::GetTickCount64() > deadline) {
            ::TerminateProcess(process.get(), 1);
            return {};
        }
        ::Sleep(10);
    }
    if (::WaitForSingleObject(process.get(), 1000) != WAIT_OBJECT_0)
        return {};
    if (raw.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), wide.data(), n);
    return toUtf8(wide);
}

} // namespace kestal::platform::win
