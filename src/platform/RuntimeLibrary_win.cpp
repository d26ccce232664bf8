// Windows backend of RuntimeLibrary: LoadLibraryExW and GetProcAddress.
#include "platform/RuntimeLibrary.h"

#include "platform/WinSupport.h"

namespace kestal::platform {

std::string runtimeLibraryFileName(std::string_view baseName)
{
    return std::string(baseName) + ".dll";
}

std::optional<RuntimeLibrary> RuntimeLibrary::open(const std::string& utf8Path, std::string* error)
{
    const std::wstring wide = win::toUtf16(utf8Path);
    // The library's own dependencies are looked for beside it first, as they
    // would be for a program in that folder. No "not found" dialog box.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = wide.empty() ? nullptr : ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = ::GetLastError();
    ::SetErrorMode(previous);
    if (!module) {
        if (error)
            *error = "LoadLibrary failed, error " + std::to_string(wide.empty() ? ERROR_INVALID_PARAMETER : code);
        return std::nullopt;
    }
    return RuntimeLibrary(module);
}

void* RuntimeLibrary::symbol(const char* name) const
{
    if (!name)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

} // namespace kestal::platform
