// Windows backend of Processes: Toolhelp snapshots, OpenProcess,
// QueryFullProcessImageNameW, TerminateProcess.
#include "platform/Processes.h"
#include "platform/WinSupport.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kestal::platform {
namespace {

struct Entry {
    std::uint32_t pid;
    std::uint32_t parentPid;
    std::wstring exeName;
};

std::vector<Entry> snapshot()
{
    std::vector<Entry> list;
    win::FileHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return list;
    PROCESSENTRY32W e {};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
        list.push_back({ e.th32ProcessID, e.th32ParentProcessID, e.szExeFile });
    return list;
}

// Creation time of a process, or 0 when it cannot be read.
ULONGLONG creationTime(std::uint32_t pid)
{
    win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created {}, exited {}, kernel {}, user {};
    if (!h || !::GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
        return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Descendants of `root`, breadth first. Parent ids in a snapshot can be stale:
// a parent that ended may have its id reused by an unrelated, younger
// process. A real child is never older than its parent.
std::vector<std::uint32_t> descendants(const std::vector<Entry>& list, std::uint32_t root)
{
    std::vector<std::uint32_t> found;
    std::set<std::uint32_t> seen { root };
    for (std::size_t next = 0; next <= found.size(); ++next) {
        const std::uint32_t parent = next == 0 ? root : found[next - 1];
        const ULONGLONG parentCreated = creationTime(parent);
        for (const Entry& e : list) {
            if (e.parentPid != parent || e.pid == 0 || seen.count(e.pid))
                continue;
            const ULONGLONG childCreated = creationTime(e.pid);
            if (parentCreated && childCreated && childCreated < parentCreated)
                continue;
            seen.insert(e.pid);
            found.push_back(e.pid);
        }
    }
    return found;
}

bool terminateOne(std::uint32_t pid)
{
    win::Handle h(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    // Exit code 1, as "taskkill /F" leaves it.
    return h && ::TerminateProcess(h.get(), 1);
}

} // namespace

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> list;
    for (const Entry& e : snapshot()) {
        ProcessInfo info;
        info.pid = e.pid;
        info.parentPid = e.parentPid;
        info.exeName = win::toUtf8(e.exeName);
        info.imagePath = processImagePath(e.pid).value_or(std::string());
        list.push_back(std::move(info));
    }
    return list;
}

std::optional<std::string> processImagePath(std::uint32_t pid)
{
    if (pid == 0)
        return std::nullopt;
    win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h)
        return std::nullopt;
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(h.get(), 0, path.data(), &size) || size == 0)
        return std::nullopt;
    path.resize(size);
    return win::toUtf8(path);
}

bool isProcessRunning(std::uint32_t pid)
{
    if (pid == 0) // the idle process is no program
        return false;
    win::Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (h)
        return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
    if (::GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    // Exists but is not ours to open: a snapshot lists only live processes.
    const auto list = snapshot();
    return std::any_of(list.begin(), list.end(), [pid](const Entry& e) { return e.pid == pid; });
}

std::uint32_t currentProcessId()
{
    return ::GetCurrentProcessId();
}

void endThisProcess(int code)
{
    // ExitProcess would still run every DLL's detach, Qt's among them.
    ::TerminateProcess(::GetCurrentProcess(), UINT(code));
    std::_Exit(code);
}

bool terminateProcess(std::uint32_t pid, bool tree)
{
    if (pid == 0)
        return false;
    std::vector<std::uint32_t> victims;
    if (tree) {
        victims = descendants(snapshot(), pid);
        // Deepest first, as "taskkill /T" ends the children before the parent.
        std::reverse(victims.begin(), victims.end());
    }
    victims.push_back(pid);
    // If the caller is inside the tree, it goes last.
    const std::uint32_t self = currentProcessId();
    const auto selfIt = std::find(victims.begin(), victims.end(), self);
    if (selfIt != victims.end())
        std::rotate(selfIt, selfIt + 1, victims.end());

    bool any = false;
    for (std::uint32_t v : victims)
        any = terminateOne(v) || any;
    return any;
}

} // namespace kestal::platform
