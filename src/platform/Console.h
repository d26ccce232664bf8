// The standard error stream as a place for diagnostics: whether the process
// has a console, and writing a line of UTF-8 text there so it reads the same
// whatever code page the system's narrow text uses.
#pragma once

#include <string_view>

namespace kestal::platform {

// Whether the process has a console window (Windows) or its standard error
// stream is a terminal.
bool hasConsole();

// Writes `utf8` (a line with its line end) to the standard error stream: a
// console shows its characters, a file or pipe gets the UTF-8 bytes as they
// are. Nothing happens when the process has no such stream.
void writeErrorText(std::string_view utf8);

} // namespace kestal::platform
