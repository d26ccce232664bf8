// The machine values behind the device identity: registry values under
// HKEY_LOCAL_MACHINE and the serial number of the system volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestal::platform {

// A value under HKEY_LOCAL_MACHINE (native view) read into a 512-byte buffer:
// REG_SZ / REG_EXPAND_SZ as UTF-8 up to the first NUL, REG_DWORD as unsigned
// decimal digits, anything else, or any failure, as the empty string.
// The Linux backend answers the identity values from the system
// ("MachineGuid" from /etc/machine-id, "InstallDate" from the root file
// system's creation) and nothing else.
std::string machineRegistryString(const std::string& subkey, const std::string& valueName);

// Whether a key under HKEY_LOCAL_MACHINE can be opened for reading.
bool machineRegistryKeyExists(const std::string& subkey);

// Serial number of the volume "C:\" (Linux: the root file system's id).
std::optional<std::uint32_t> systemVolumeSerial();

} // namespace kestal::platform
