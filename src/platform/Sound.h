// Playing a sound file: PlaySoundW on Windows; on Linux Qt Multimedia, from
// a module beside the program loaded with the first sound, silence without it.
#pragma once

#include <string>

namespace kestal::platform {

// Starts playing the WAV file at `path` (UTF-8) and returns at once. A new
// sound ends the one this process is playing. No default system sound stands
// in for a file that cannot be played, and failures are not reported.
void playSoundFile(const std::string& path);

// Ends the sound this process is playing, if any.
void stopSound();

// Test seam: while installed, the two calls above go to the sink instead.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play(const std::string& path) = 0;
    virtual void stop() = 0;
};
void setSoundSinkForTesting(SoundSink* sink);

} // namespace kestal::platform
