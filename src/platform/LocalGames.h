// What finding and starting a LAN game asks of the system: registry strings
// where Steam and the Valve games note their folders, the drives to scan,
// whether a program image runs ("tasklist") and the registry tool's delete of
// a compatibility-mode entry.
//
// The Linux backend answers from a JSON file of test values named by the
// environment variable KESTAL_TEST_REGISTRY (no file: an empty registry, no
// drives, no tool answers):
//   { "values": { "<HIVE>\\<subkey>": { "<value name>": <value>, ... }, ... },
//     "drives": { "C:": "<folder standing for the drive>", ... },
//     "tasklist": "fail" }
// where <HIVE> is HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, key and value
// names compare ignoring case, and a value that is not a JSON string reads
// as a value of another type than a string. "tasklist": "fail" makes the
// running check report a tool that did not answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestal::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// A string value (REG_SZ, or REG_EXPAND_SZ as stored) as UTF-8 up to its
// first NUL, from the 64-bit view. Any other type, a missing key or value, or
// a failure: the empty string.
std::string registryString(RegistryHive hive, const std::string& subkey, const std::string& valueName);

// For each drive ("C:") in order whose root is an existing folder, the path
// prefix under which its folders are listed: the drive text itself on
// Windows, the folder of the test values on Linux.
std::vector<std::string> existingDriveRoots(const std::vector<std::string>& drives);

enum class ToolAnswer { Yes, No, Failed };

// Runs "tasklist /FI "IMAGENAME eq <imageName>"": Yes when its output
// contains the name (ignoring ASCII case), No when it does not, Failed when
// the tool did not start within `startTimeout` or end within `finishTimeout`.
// The Linux backend looks through the process list for that image name.
ToolAnswer imageListed(
    const std::string& imageName, std::chrono::milliseconds startTimeout, std::chrono::milliseconds finishTimeout);

// Runs the registry tool `regExe` with "delete"
// "HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers"
// "/v" `nativeExePath` "/f" and waits for it to end (at most `timeout`). Its
// outcome is not reported: a missing entry is the usual case.
void deleteCompatibilityLayer(
    const std::string& regExe, const std::string& nativeExePath, std::chrono::milliseconds timeout);

} // namespace kestal::platform
