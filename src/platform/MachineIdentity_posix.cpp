#include "platform/MachineIdentity.h"
namespace kestal::platform {
std::string machineRegistryString(const std::string&, const std::string&) { return {}; }
bool machineRegistryKeyExists(const std::string&) { return false; }
std::optional<std::uint32_t> systemVolumeSerial() { return std::nullopt; }
}
