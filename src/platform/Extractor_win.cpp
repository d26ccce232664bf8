#include "platform/Extractor.h"
#include "platform/KillOnClose.h"

#include <QProcess>

#include <windows.h>

#include <atomic>

namespace kestal::platform {

namespace {

std::optional<std::string> g_tarOverride;
std::optional<std::string> g_sevenZipOverride;
std::atomic_bool g_awake { false };

} // namespace

std::string systemTarPath()
{
    if (g_tarOverride)
        return *g_tarOverride;
    return "C:/Windows/System32/tar.exe";
}

std::string sevenZipPath(const std::string& appDir)
{
    if (g_sevenZipOverride)
        return *g_sevenZipOverride;
    return appDir + "/resources/7za.exe";
}

void prepareExtractorProcess(QProcess& process)
{
    // An unpack must not go on writing into the game folder once the
    // launcher is gone, killed too: the next start would find the folder it
    // cleans up still being written.
    endWithLauncher(process);
    const auto tie = process.createProcessArgumentsModifier();
    process.setCreateProcessArgumentsModifier([tie](QProcess::CreateProcessArguments* arguments) {
        tie(arguments);
        arguments->flags |= BELOW_NORMAL_PRIORITY_CLASS;
    });
}

void setKeepAwake(bool on)
{
    g_awake = on;
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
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
