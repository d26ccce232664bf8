#pragma once

#include <optional>
#include <string>
#include <string_view>

// One command line of the launcher, read the way the process reads it: a text
// search for the keys, not a JSON parse.
struct VoiceCommand {
    enum class Kind { Enter, BadEnter, Exit, Mic, Speaker };
    Kind kind = Kind::Exit;
    std::string room;
    std::string token;
    bool on = false;

    // Nothing for a line to skip or ignore (empty, no "cmd", unknown "cmd").
    static std::optional<VoiceCommand> parse(std::string_view rawLine);
};
