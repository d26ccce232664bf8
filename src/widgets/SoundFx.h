// The four interface sounds and the user's switch for them.
#pragma once

#include <QString>

class SoundFx {
public:
    // A fixed underlying type: any int a caller casts in is a value of the
    // type, so the "anything else" below is defined behaviour.
    enum Sfx : int {
        Click = 0,
        Message = 1,
        Success = 2,
        Error = 3,
    };

    // "<application folder>/resources/sounds/<name>.wav"; anything that is not
    // Click, Message or Success names the error sound.
    static QString path(Sfx sfx);

    // The "sound_enabled" setting (default on), read once per process.
    static bool enabled();
    static void setEnabled(bool on);

    // Starts the sound and returns at once; never reports a failure.
    static void play(Sfx sfx);

    // Forgets the cached switch and the click mute, as at process start.
    static void resetForTest();
};
