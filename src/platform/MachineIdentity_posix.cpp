// Linux backend of MachineIdentity: the two registry values behind the device
// identity, answered from the system; every other value is "".
#include "platform/MachineIdentity.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kestal::platform {
namespace {

// Registry names compare without regard to case, as on Windows.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string trimmed(std::string s)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), isSpace));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), isSpace).base(), s.end());
    return s;
}

constexpr char kMachineIdFile[] = "/etc/machine-id";

std::string machineId()
{
    std::ifstream in(kMachineIdFile);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    std::string id = trimmed(text.str());
    // One line of hex digits; anything else (a line break inside, a huge file)
    // is not an identity.
    if (id.size() > 256 || id.find_first_of("\r\n") != std::string::npos)
        return {};
    return id;
}

// Seconds since the epoch at which the system was installed: the birth time
// of the root file system's top folder where the kernel reports it, else the
// time /etc/machine-id was last written (systemd writes it once, at install).
std::string installDate()
{
#ifdef STATX_BTIME
    struct statx sx { };
    if (::statx(AT_FDCWD, "/", 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0)
        return std::to_string(static_cast<long long>(sx.stx_btime.tv_sec));
#endif
    struct stat st { };
    if (::stat(kMachineIdFile, &st) == 0 && st.st_mtime > 0)
        return std::to_string(static_cast<long long>(st.st_mtime));
    return {};
}

} // namespace

std::string machineRegistryString(const std::string& subkey, const std::string& valueName)
{
    if (sameName(subkey, "SOFTWARE\\Microsoft\\Cryptography") && sameName(valueName, "MachineGuid"))
        return machineId();
    if (sameName(subkey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") && sameName(valueName, "InstallDate"))
        return installDate();
    return {};
}

bool machineRegistryKeyExists(const std::string&)
{
    return false;
}

std::optional<std::uint32_t> systemVolumeSerial()
{
    struct statvfs sv { };
    if (::statvfs("/", &sv) != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(sv.f_fsid & 0xffffffffu);
}

} // namespace kestal::platform
