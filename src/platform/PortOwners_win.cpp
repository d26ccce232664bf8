// Windows backend of PortOwners: the system's netstat and tasklist, their
// output decoded from the local code page.
#include "platform/PortOwners.h"
#include "platform/WinTools.h"

namespace kestal::platform {

std::vector<std::uint32_t> listeningProcesses(const std::string& localAddress, std::chrono::milliseconds timeout)
{
    return parseNetstatListeners(win::runTool(win::systemTool(L"netstat.exe"), L"-ano -p tcp", timeout), localAddress);
}

std::string processImageName(std::uint32_t pid, std::chrono::milliseconds timeout)
{
    const std::wstring args = L"/FI \"PID eq " + std::to_wstring(pid) + L"\" /FO CSV /NH";
    return parseTasklistImage(win::runTool(win::systemTool(L"tasklist.exe"), args, timeout));
}

} // namespace kestal::platform
