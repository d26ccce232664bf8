// Windows backend of MachineIdentity: the registry under HKEY_LOCAL_MACHINE
// and the volume information of "C:\".
#include "platform/MachineIdentity.h"
#include "platform/WinSupport.h"

#include <cstring>

namespace kestal::platform {

std::string machineRegistryString(const std::string& subkey, const std::string& valueName)
{
    if (!win::isValidUtf8(subkey) || !win::isValidUtf8(valueName))
        return {};
    const std::wstring key = win::toUtf16(subkey);
    const std::wstring value = win::toUtf16(valueName);
    // A 512-byte buffer: a longer value is an error, hence "".
    alignas(DWORD) BYTE buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // RRF_NOEXPAND: a REG_EXPAND_SZ is taken as stored, like the REG_SZ beside it.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, buffer, &size)
        != ERROR_SUCCESS)
        return {};
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        const auto* chars = reinterpret_cast<const wchar_t*>(buffer);
        std::size_t n = 0;
        const std::size_t max = size / sizeof(wchar_t);
        while (n < max && chars[n] != L'\0')
            ++n;
        return win::toUtf8(std::wstring_view(chars, n));
    }
    case REG_DWORD:
        if (size >= sizeof(DWORD)) {
            DWORD v = 0;
            std::memcpy(&v, buffer, sizeof v);
            return std::to_string(v);
        }
        return {};
    default:
        return {};
    }
}

bool machineRegistryKeyExists(const std::string& subkey)
{
    if (!win::isValidUtf8(subkey))
        return false;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::toUtf16(subkey).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

std::optional<std::uint32_t> systemVolumeSerial()
{
    DWORD serial = 0;
    if (!::GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return static_cast<std::uint32_t>(serial);
}

} // namespace kestal::platform
