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

// Makes `process`, not yet started, run at below-normal priority so that a
// long unpack leaves the machine usable.
void setBelowNormalPriority(QProcess& process);

// Asks the system not to sleep while `on` (SetThreadExecutionState on
// Windows); ends the request with false.
void setKeepAwake(bool on);
// Whether the request is active, as last set.
bool keepAwakeActive();

// Test seam: replaces the programs' paths ("" for a program that is missing);
// nullopt returns to the real ones.
void setExtractorPathsForTest(std::optional<std::string> systemTar, std::optional<std::string> sevenZip);

} // namespace kestal::platform
