// Linux backend of Processes: a walk over /proc, kill(2).
#include "platform/Processes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace kestal::platform {
namespace {

std::string procPath(std::uint32_t pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A pid that kill(2) reads as a single process (0 and negatives mean groups).
bool validPid(std::uint32_t pid)
{
    return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

std::optional<std::string> readExeLink(std::uint32_t pid)
{
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    // A running program whose file was replaced (an update) keeps its path.
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted))
        buf.resize(buf.size() - kDeleted.size());
    return buf;
}

struct StatLine {
    std::string comm;
    char state = '?';
    std::uint32_t ppid = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and
// parentheses, so it ends at the last ')'.
std::optional<StatLine> readStat(std::uint32_t pid)
{
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    StatLine s;
    s.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    long long ppid = 0;
    if (!(rest >> s.state >> ppid) || ppid < 0)
        return std::nullopt;
    s.ppid = static_cast<std::uint32_t>(ppid);
    return s;
}

// Thread ids answer under /proc too; a process is a thread group leader.
bool isThreadGroupLeader(std::uint32_t pid)
{
    std::ifstream in(procPath(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Tgid:", 0) == 0)
            return std::strtoul(line.c_str() + 5, nullptr, 10) == pid;
    }
    return false;
}

std::vector<std::uint32_t> procPids()
{
    std::vector<std::uint32_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(name, &end, 10);
        if (*end == '\0' && v <= UINT32_MAX)
            pids.push_back(static_cast<std::uint32_t>(v));
    }
    ::closedir(dir);
    return pids;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Descendants of `root` in the given snapshot, breadth first (parents before children).
std::vector<std::uint32_t> descendants(const std::vector<ProcessInfo>& snapshot, std::uint32_t root)
{
    std::vector<std::uint32_t> found;
    std::set<std::uint32_t> seen { root };
    // found[] doubles as the queue: entry k is the parent looked at in step k + 1.
    for (std::size_t next = 0; next <= found.size(); ++next) {
        const std::uint32_t parent = next == 0 ? root : found[next - 1];
        for (const ProcessInfo& p : snapshot) {
            if (p.parentPid == parent && seen.insert(p.pid).second)
                found.push_back(p.pid);
        }
    }
    return found;
}

} // namespace

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> list;
    for (std::uint32_t pid : procPids()) {
        const auto stat = readStat(pid);
        if (!stat) // it ended while we looked
            continue;
        ProcessInfo info;
        info.pid = pid;
        info.parentPid = stat->ppid;
        if (auto exe = readExeLink(pid)) {
            info.imagePath = *exe;
            info.exeName = baseName(*exe);
        } else {
            info.exeName = stat->comm; // kernel threads, other users' processes
        }
        list.push_back(std::move(info));
    }
    return list;
}

std::optional<std::string> processImagePath(std::uint32_t pid)
{
    if (!validPid(pid))
        return std::nullopt;
    return readExeLink(pid);
}

bool isProcessRunning(std::uint32_t pid)
{
    if (!validPid(pid))
        return false;
    const auto stat = readStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x' && isThreadGroupLeader(pid);
}

std::uint32_t currentProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

void endThisProcess(int code)
{
    ::_exit(code);
}

bool terminateProcess(std::uint32_t pid, bool tree)
{
    if (!validPid(pid))
        return false;
    const std::uint32_t self = currentProcessId();
    std::vector<std::uint32_t> victims;
    if (tree) {
        // Freeze the tree before killing it, so a child cannot fork a new
        // grandchild between our look at /proc and the kill. Repeat until a
        // fresh look finds nobody new.
        std::set<std::uint32_t> stopped;
        if (pid != self && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0)
            stopped.insert(pid);
        for (int round = 0; round < 16; ++round) {
            victims = descendants(listProcesses(), pid);
            bool fresh = false;
            for (std::uint32_t d : victims) {
                if (d != self && validPid(d) && stopped.insert(d).second) {
                    ::kill(static_cast<pid_t>(d), SIGSTOP);
                    fresh = true;
                }
            }
            if (!fresh)
                break;
        }
        // Deepest first, as "taskkill /T" ends the children before the parent.
        std::reverse(victims.begin(), victims.end());
    }
    victims.push_back(pid);
    // If the caller is inside the tree, it goes last.
    const auto selfIt = std::find(victims.begin(), victims.end(), self);
    if (selfIt != victims.end())
        std::rotate(selfIt, selfIt + 1, victims.end());

    bool any = false;
    for (std::uint32_t v : victims) {
        if (validPid(v) && ::kill(static_cast<pid_t>(v), SIGKILL) == 0)
            any = true;
    }
    return any;
}

} // namespace kestal::platform
