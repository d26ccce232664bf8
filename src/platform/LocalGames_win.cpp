// Windows backend of LocalGames: the registry, the drive roots, tasklist and
// reg.exe.
#include "platform/LocalGames.h"
#include "platform/WinTools.h"

#include <algorithm>
#include <cwctype>

namespace kestal::platform {

std::string registryString(RegistryHive hive, const std::string& subkey, const std::string& valueName)
{
    if (!win::isValidUtf8(subkey) || !win::isValidUtf8(valueName))
        return {};
    const HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::wstring key = win::toUtf16(subkey);
    const std::wstring value = win::toUtf16(valueName);
    // The native view: the tables name "WOW6432Node" themselves where they mean the other.
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS)
        return {};
    struct Closer {
        HKEY h;
        ~Closer() { ::RegCloseKey(h); }
    } closer { opened };
    DWORD type = REG_NONE;
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (::RegGetValueW(opened, nullptr, value.c_str(), flags, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    // A path longer than any the file system takes is no install location.
    if (size == 0 || size > 64 * 1024)
        return {};
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegGetValueW(opened, nullptr, value.c_str(), flags, &type, data.data(), &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return {};
    const std::size_t n = data.find(L'\0');
    return win::toUtf8(std::wstring_view(data.data(), n == std::wstring::npos ? data.size() : n));
}

std::vector<std::string> existingDriveRoots(const std::vector<std::string>& drives)
{
    std::vector<std::string> roots;
    for (const std::string& drive : drives) {
        if (drive.empty() || !win::isValidUtf8(drive))
            continue;
        const DWORD attributes = ::GetFileAttributesW((win::toUtf16(drive) + L"\\").c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            roots.push_back(drive);
    }
    return roots;
}

ToolAnswer imageListed(
    const std::string& imageName, std::chrono::milliseconds startTimeout, std::chrono::milliseconds finishTimeout)
{
    // CreateProcess returns once the program is started, so one deadline
    // covers both waits.
    const std::wstring name = win::toUtf16(imageName);
    const std::wstring output = win::toUtf16(win::runTool(
        win::systemTool(L"tasklist.exe"), L"/FI \"IMAGENAME eq " + name + L"\"", startTimeout + finishTimeout));
    // The tool always prints a table or a notice; nothing at all means it failed.
    if (output.empty())
        return ToolAnswer::Failed;
    auto lower = [](std::wstring s) {
        std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
        return s;
    };
    return lower(output).find(lower(name)) != std::wstring::npos ? ToolAnswer::Yes : ToolAnswer::No;
}

void deleteCompatibilityLayer(
    const std::string& regExe, const std::string& nativeExePath, std::chrono::milliseconds timeout)
{
    std::wstring exe = win::toUtf16(regExe);
    std::replace(exe.begin(), exe.end(), L'/', L'\\');
    const std::wstring args
        = L"delete \"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\" /v \""
        + win::toUtf16(nativeExePath) + L"\" /f";
    win::runTool(exe, args, timeout);
}

} // namespace kestal::platform
