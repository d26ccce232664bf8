#include "platform/Extractor.h"
#include "platform/KillOnClose.h"

#include <QProcess>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kestal::platform {

namespace {

std::optional<std::string> g_tarOverride;
std::optional<std::string> g_sevenZipOverride;
std::atomic_bool g_awake { false };

std::string findInPath(const char* name, const char* fallback)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find(':', start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return fallback;
}

} // namespace

std::string systemTarPath()
{
    if (g_tarOverride)
        return *g_tarOverride;
    // GNU tar reads no zip archives; bsdtar does, as the Windows tar does.
    return findInPath("bsdtar", "/usr/bin/bsdtar");
}

std::string sevenZipPath(const std::string& appDir)
{
    if (g_sevenZipOverride)
        return *g_sevenZipOverride;
    const std::filesystem::path shipped = std::filesystem::path(appDir) / "resources" / "7za";
    if (::access(shipped.c_str(), X_OK) == 0)
        return shipped.string();
    return findInPath("7za", "/usr/bin/7za");
}

void prepareExtractorProcess(QProcess& process)
{
    // An unpack must not go on writing into the game folder once the
    // launcher is gone, killed too: the next start would find the folder it
    // cleans up still being written.
    endWithLauncher(process);
    const auto tie = process.childProcessModifier();
    process.setChildProcessModifier([tie] {
        tie();
        // Runs in the child between fork and exec; nice(2) and fcntl(2) are
        // safe there. Standard input is the pipe by now: growing it from this
        // end serves the parent's end as well. Where the system refuses (a
        // lower pipe-max-size), the stream only moves in smaller pieces.
        (void)!::nice(10);
        (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, kExtractorPipeBytes);
    });
}

void setKeepAwake(bool on)
{
    // Linux desktops have no per-process sleep veto that works everywhere;
    // the request is only remembered.
    g_awake = on;
}

bool keepAwakeActive()
{
    return g_awake;
}

void setExtractorPathsForTest(std::optional<std::string> systemTar, std::optional<std::string> sevenZip)
{
    g_tarOverride = std::move(systemTar);
    g_sevenZipOverride = std::move(sevenZip);
}

} // namespace kestal::platform
