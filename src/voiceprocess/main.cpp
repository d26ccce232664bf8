// qzvvoice: the launcher's voice process.
#include "VoiceMain.h"
#include "VoiceProc.h"
#include "dev/DevRoomBackend.h"
#include "livekit/Sdk.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The room layer's connection threads run Qt event loops.
    QCoreApplication app(argc, argv);
    livekit::setBackend(std::make_shared<DevRoomBackend>());

    int code = runDiagnosticOption(args, std::cout);
    if (code < 0) {
        // Never destroyed: join and levels threads may still be finishing.
        auto* engine = new VoiceProc;
        code = runVoiceEngine(*engine, std::cin);
    }
    std::cout.flush();
    std::fflush(stdout);
    // A join under way may still block in its connect; nothing is left to
    // write, so leave without running destructors under it.
    std::_Exit(code);
}
