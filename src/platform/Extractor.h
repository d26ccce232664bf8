// The archive programs that unpack the client package and add-on archives
// (the system tar and the shipped 7-Zip console program), how they are run,
// and the request that keeps the machine awake while a long download runs.
#pragma once

#include <optional>
#include <string>

class QProcess;

namespace kestal::platform {

// The system tar: "C:/Windows/System32/tar.exe" on Windows, bsdtar (which the
// Windows tar is as well) elsewhere. The path is returned whether the file
// exists or not; callers check.
std::string systemTarPath();

// The 7-Zip console program: "<appDir>/resources/7za.exe" on Windows; on
// Linux a 7za beside the launcher when there is one, otherwise the system's.
std::string sevenZipPath(const std::string& appDir);

// Makes `process`, not yet started, an extractor fed through its standard
// input: it runs at below-normal priority so that a long unpack leaves the
// machine usable, and where the system lets a pipe grow (Linux), its input
// pipe holds kExtractorPipeBytes, so that an extractor reading in blocks of
// that size takes the stream in few large reads instead of many wake-ups.
// It ends with the launcher however the launcher ends (endWithLauncher in
// KillOnClose.h, with its rule for the starting thread). Replaces any start
// modifier set on `process` before.
void prepareExtractorProcess(QProcess& process);
inline constexpr int kExtractorPipeBytes = 1048576;

// Asks the system not to sleep while `on` (SetThreadExecutionState on
// Windows); ends the request with false.
void setKeepAwake(bool on);
// Whether the request is active, as last set.
bool keepAwakeActive();

// Test seam: replaces the programs' paths ("" for a program that is missing);
// nullopt returns to the real ones.
void setExtractorPathsForTest(std::optional<std::string> systemTar, std::optional<std::string> sevenZip);

} // namespace kestal::platform
