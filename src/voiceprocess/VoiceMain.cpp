#include "VoiceMain.h"

#include "LineProtocol.h"
#include "VoiceCommand.h"
#include "VoiceOpenId.h"
#include "VoiceProc.h"
#include "livekit/PlatformAudio.h"
#include "livekit/Sdk.h"

#include <istream>
#include <ostream>

int runDiagnosticOption(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() == 1 && args[0] == "--version") {
        out << qzvvoiceVersionText << '\n' << std::flush;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--list-mics")
        return listMics(out);
    if (args.size() == 2 && args[0] == "--selftest-openid") {
        out << voiceOpenId(args[1]) << '\n' << std::flush;
        return 0;
    }
    return -1;
}

int listMics(std::ostream& out)
{
    livekit::initialize(livekit::LogLevel(4));
    try {
        livekit::PlatformAudio audio;
        for (const auto& device : audio.recordingDevices())
            out << "id=" << device.id << " | " << device.name << '\n';
    } catch (const std::exception& e) {
        out << "enum failed: " << e.what() << '\n';
    }
    out << std::flush;
    livekit::shutdown();
    return 0;
}

int runVoiceEngine(VoiceProc& proc, std::istream& in)
{
    VoiceProc::writeLog(std::string(qzvvoiceVersionText) + " starting");
    if (!proc.init())
        return 1;
    std::string line;
    while (std::getline(in, line)) {
        const auto command = VoiceCommand::parse(line);
        if (!command)
            continue;
        switch (command->kind) {
        case VoiceCommand::Kind::Enter:
            proc.enter(command->room, command->token);
            break;
        case VoiceCommand::Kind::BadEnter:
            writeLine(R"({"ev":"join_result","ok":false,"desc":"bad args"})");
            break;
        case VoiceCommand::Kind::Exit:
            proc.exit();
            break;
        case VoiceCommand::Kind::Mic:
            proc.micCommand(command->on);
            break;
        case VoiceCommand::Kind::Speaker:
            proc.setSpeaker(command->on);
            break;
        }
    }
    proc.shutdown();
    return 0;
}
