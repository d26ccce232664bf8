// Linux backend of PortOwners: /proc/net/tcp for the listening sockets, the
// processes' descriptor links for their owners.
#include "platform/PortOwners.h"
#include "platform/Processes.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

namespace kestal::platform {
namespace {

// "0100007F:3E1D" (little-endian IPv4 word, port) as "127.0.0.1:15901".
std::string decodeAddress(const std::string& hex)
{
    const std::size_t colon = hex.find(':');
    if (colon != 8)
        return {};
    const unsigned long word = std::stoul(hex.substr(0, 8), nullptr, 16);
    const unsigned long port = std::stoul(hex.substr(colon + 1), nullptr, 16);
    char ip[INET_ADDRSTRLEN] = {};
    in_addr a {};
    a.s_addr = static_cast<std::uint32_t>(word);
    if (!::inet_ntop(AF_INET, &a, ip, sizeof ip))
        return {};
    return std::string(ip) + ":" + std::to_string(port);
}

std::set<std::string> listeningInodes(const std::string& localAddress)
{
    std::set<std::string> inodes;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
            continue;
        try {
            if (state == "0A" && decodeAddress(local) == localAddress)
                inodes.insert("socket:[" + inode + "]");
        } catch (...) {
        }
    }
    return inodes;
}

} // namespace

std::vector<std::uint32_t> listeningProcesses(const std::string& localAddress, std::chrono::milliseconds)
{
    std::vector<std::uint32_t> pids;
    const std::set<std::string> inodes = listeningInodes(localAddress);
    if (inodes.empty())
        return pids;
    for (const ProcessInfo& p : listProcesses()) {
        const std::string dir = "/proc/" + std::to_string(p.pid) + "/fd";
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        bool holds = false;
        while (dirent* e = ::readdir(d)) {
            char target[256] = {};
            const std::string link = dir + "/" + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && inodes.count(std::string(target, static_cast<std::size_t>(n)))) {
                holds = true;
                break;
            }
        }
        ::closedir(d);
        if (holds)
            pids.push_back(p.pid);
    }
    return pids;
}

std::string processImageName(std::uint32_t pid, std::chrono::milliseconds)
{
    const std::optional<std::string> path = processImagePath(pid);
    if (!path)
        return {};
    const std::size_t slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

} // namespace kestal::platform
