#include "VoiceCommand.h"

#include "LineProtocol.h"

std::optional<VoiceCommand> VoiceCommand::parse(std::string_view rawLine)
{
    const std::string line = stripCommandLine(rawLine);
    if (line.empty())
        return std::nullopt;
    std::string cmd;
    if (!jsonGetString(line, "cmd", cmd))
        return std::nullopt;
    VoiceCommand command;
    if (cmd == "enter") {
        jsonGetString(line, "room", command.room);
        jsonGetString(line, "token", command.token);
        command.kind = command.room.empty() || command.token.empty() ? Kind::BadEnter : Kind::Enter;
    } else if (cmd == "exit") {
        command.kind = Kind::Exit;
    } else if (cmd == "mic" || cmd == "speaker") {
        command.kind = cmd == "mic" ? Kind::Mic : Kind::Speaker;
        jsonGetBool(line, "on", command.on);
    } else {
        return std::nullopt;
    }
    return command;
}
