// The voice process's side of its JSON-lines protocol: event output, text
// escaping, member keys and the key readers of command lines.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Serialises every event line of the process (taken after any controller lock).
extern std::mutex outMutex;

// Writes text and a line feed in one piece and flushes.
void writeLine(std::string_view text);
// Whether a write to the output has failed; the levels producer stops then.
bool outputFailed();

// Replaces standard output (tests); an empty sink restores it. The sink
// returns false when the write failed.
using LineSink = std::function<bool(std::string_view line)>;
void setLineSink(LineSink sink);

std::string jsonEscape(std::string_view text);
std::string memberKey(std::string_view identity, bool hashIds);

// Trailing CR/LF off, then a byte-order mark off a line longer than two bytes.
std::string stripCommandLine(std::string_view line);

bool jsonGetString(std::string_view line, std::string_view key, std::string& out);
bool jsonGetBool(std::string_view line, std::string_view key, bool& out);
