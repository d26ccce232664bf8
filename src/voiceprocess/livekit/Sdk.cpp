#include "livekit/Sdk.h"

#include "livekit/Backend.h"

#include <atomic>
#include <mutex>

namespace livekit {

namespace {

std::mutex sdkMutex;
std::shared_ptr<Backend> installedBackend;
LogCallback logCallback;
std::atomic<int> logLevel { int(LogLevel::Info) };

} // namespace

bool initialize(LogLevel level)
{
    auto b = backend();
    if (!b)
        return false;
    logLevel = int(level);
    return b->initialize(level);
}

void setLogCallback(LogCallback callback)
{
    std::lock_guard lock(sdkMutex);
    logCallback = std::move(callback);
}

void shutdown()
{
    if (auto b = backend())
        b->shutdown();
    setLogCallback({});
}

void setBackend(std::shared_ptr<Backend> backend)
{
    std::lock_guard lock(sdkMutex);
    installedBackend = std::move(backend);
}

std::shared_ptr<Backend> backend()
{
    std::lock_guard lock(sdkMutex);
    return installedBackend;
}

void log(LogLevel level, const std::string& target, const std::string& message)
{
    if (level == LogLevel::Off || int(level) > logLevel.load())
        return;
    LogCallback callback;
    {
        std::lock_guard lock(sdkMutex);
        callback = logCallback;
    }
    if (callback)
        callback(level, target, message);
}

} // namespace livekit
