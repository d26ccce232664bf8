// Libraries loaded at run time by path: LoadLibraryW and GetProcAddress on
// Windows, dlopen and dlsym elsewhere. A loaded library stays loaded for the
// rest of the process, so the addresses it hands out never dangle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestal::platform {

// The file name this system gives a loadable library: "gmesdk.dll" on
// Windows, "libgmesdk.so" on Linux.
std::string runtimeLibraryFileName(std::string_view baseName);

class RuntimeLibrary {
public:
    // Loads the library at `utf8Path`. nullopt when the file is missing or is
    // not a library this process can load; `error` then tells why.
    static std::optional<RuntimeLibrary> open(const std::string& utf8Path, std::string* error = nullptr);

    // The address of an exported symbol, or nullptr when there is none.
    void* symbol(const char* name) const;

private:
    explicit RuntimeLibrary(void* handle)
        : m_handle(handle)
    {
    }
    void* m_handle;
};

} // namespace kestal::platform
