// Who holds a local TCP port: the processes listening on an exact local
// address ("127.0.0.1:15901") and the image name of a process. On Windows the
// system's own tools answer ("netstat -ano -p tcp", "tasklist"), so their
// output readers are here too, as plain functions on text already decoded
// from the local code page to UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestal::platform {

// Ids of the processes listening on `localAddress` ("ip:port", compared as
// text), each once, in the order the system lists them. Empty when nothing
// listens or the listing failed or took longer than `timeout`.
std::vector<std::uint32_t> listeningProcesses(const std::string& localAddress, std::chrono::milliseconds timeout);

// The file name of the process's image ("easytier-core.exe"), or empty when
// the process is gone, cannot be read, or the lookup took longer than `timeout`.
std::string processImageName(std::uint32_t pid, std::chrono::milliseconds timeout);

// Reads "netstat -ano -p tcp" output: the ids of the rows with exactly five
// fields whose local address is `localAddress` and whose state is
// "LISTENING" (or the Chinese "侦听"), each once, in order of first appearance.
std::vector<std::uint32_t> parseNetstatListeners(const std::string& text, const std::string& localAddress);

// Reads "tasklist /FO CSV /NH" output: the text between the first and the
// second double quote (the image name), or empty.
std::string parseTasklistImage(const std::string& text);

} // namespace kestal::platform
