// Linux backend of RuntimeLibrary: dlopen and dlsym.
#include "platform/RuntimeLibrary.h"

#include <dlfcn.h>

namespace kestal::platform {

std::string runtimeLibraryFileName(std::string_view baseName)
{
    return "lib" + std::string(baseName) + ".so";
}

std::optional<RuntimeLibrary> RuntimeLibrary::open(const std::string& utf8Path, std::string* error)
{
    // An empty name would open the program itself.
    if (utf8Path.empty()) {
        if (error)
            *error = "no library path";
        return std::nullopt;
    }
    // RTLD_LOCAL: the library's own symbols must not resolve another one's.
    void* handle = ::dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* text = ::dlerror();
            *error = text ? text : "dlopen failed";
        }
        return std::nullopt;
    }
    return RuntimeLibrary(handle);
}

void* RuntimeLibrary::symbol(const char* name) const
{
    return name ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace kestal::platform
