// Processes of the system: snapshot with image paths, checks and termination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestal::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::string exeName; // file name of the image, e.g. "Wow.exe" (UTF-8)
    std::string imagePath; // full path with native separators; empty when it cannot be read
};

// All processes of the system (Toolhelp snapshot; /proc on Linux).
std::vector<ProcessInfo> listProcesses();

// Full image path of a process, or nullopt when it cannot be opened.
std::optional<std::string> processImagePath(std::uint32_t pid);

// Whether a process with this id is alive (not a zombie).
bool isProcessRunning(std::uint32_t pid);

// The id of the calling process.
std::uint32_t currentProcessId();

// Ends the calling process with `code` at once: no exit handler, no static
// destructor, no library's own end runs (on Windows not even the DLLs').
// Whatever buffers the caller wants written must be written first.
[[noreturn]] void endThisProcess(int code);

// Ends a process at once (TerminateProcess; SIGKILL on Linux). With `tree`,
// its descendants first, as "taskkill /F /T" does. False when nothing could be ended.
// Does not wait for the end: poll isProcessRunning. Id 0 (and on Linux ids
// that kill(2) would read as a group) are refused.
bool terminateProcess(std::uint32_t pid, bool tree);

} // namespace kestal::platform
