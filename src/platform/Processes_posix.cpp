#include "platform/Processes.h"
namespace kestal::platform {
std::vector<ProcessInfo> listProcesses() { return {}; }
std::optional<std::string> processImagePath(std::uint32_t) { return std::nullopt; }
bool isProcessRunning(std::uint32_t) { return false; }
std::uint32_t currentProcessId() { return 0; }
bool terminateProcess(std::uint32_t, bool) { return false; }
}
