// Linux backend of Sound: the player module beside the program (Qt
// Multimedia's QSoundEffect), loaded with the first sound; nothing at all
// when the build has no Qt Multimedia or the module is missing.
#include "platform/Sound.h"

#include <QCoreApplication>
#include <QLibrary>

namespace kestal::platform {
namespace {

SoundSink* g_sink = nullptr;

using PlayFn = void (*)(const char*);
using StopFn = void (*)();

struct Player {
    bool tried = false;
    PlayFn play = nullptr;
    StopFn stop = nullptr;
};

Player& player()
{
    static Player p;
    return p;
}

// Loads the module once; later calls answer from what the first found.
Player& loadedPlayer()
{
    Player& p = player();
#ifdef KESTAL_SOUND_MODULE
    if (!p.tried && QCoreApplication::instance()) {
        p.tried = true;
        QLibrary module(QCoreApplication::applicationDirPath() + QStringLiteral("/" KESTAL_SOUND_MODULE));
        if (module.load()) {
            p.play = reinterpret_cast<PlayFn>(module.resolve("kestal_sound_play"));
            p.stop = reinterpret_cast<StopFn>(module.resolve("kestal_sound_stop"));
        }
    }
#endif
    return p;
}

} // namespace

void playSoundFile(const std::string& path)
{
    if (g_sink) {
        g_sink->play(path);
        return;
    }
    if (path.empty())
        return;
    if (PlayFn play = loadedPlayer().play)
        play(path.c_str());
}

void stopSound()
{
    if (g_sink) {
        g_sink->stop();
        return;
    }
    // Nothing plays before the module is loaded: no need to load it here.
    if (StopFn stop = player().stop)
        stop();
}

void setSoundSinkForTesting(SoundSink* sink)
{
    g_sink = sink;
}

} // namespace kestal::platform
