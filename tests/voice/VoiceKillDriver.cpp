// A launcher stand-in for the kill-on-close test: the voice facade of its own
// process starts the program given as its voice process (as the launcher
// starts qzvvoice), enters a room, prints "voice PID" once the room is
// entered, and then waits to be killed.
//   voicekilldriver VOICE-PROGRAM
#include "VoiceTestSupport.h"
#include "voice/GmeClient.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const voicetest::AppFolder folder(QString::fromLocal8Bit(argv[1]));
    GmeClient* voice = GmeClient::instance();
    if (!voice->setup(u"123456"_s))
        return 3;
    QObject::connect(voice, &GmeClient::joinResult, &app, [voice](bool ok, const QString& desc) {
        if (ok)
            std::printf("voice %lld\n", static_cast<long long>(voice->childProcessId()));
        else
            std::printf("failed %s\n", desc.toUtf8().constData());
        std::fflush(stdout);
    });
    if (!voice->enterRoomWithAuth(u"qzvv_424242"_s, "eyJ.e30.sig"))
        return 4;
    return app.exec();
}
