// Process-wide entry points of the real-time room layer and the seam where a
// backend (the dev service's, or a test's scripted one) is installed.
#pragma once

#include "livekit/Types.h"

#include <functional>
#include <memory>
#include <string>

namespace livekit {

class Backend;

using LogCallback = std::function<void(LogLevel level, const std::string& target, const std::string& message)>;

// Returns whether the layer is usable; false without a backend.
bool initialize(LogLevel level);
void setLogCallback(LogCallback callback);
void shutdown();

void setBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> backend();

// Backends report through this; messages below the initialised level are dropped.
void log(LogLevel level, const std::string& target, const std::string& message);

} // namespace livekit
