#pragma once

#include "livekit/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace livekit {

class AudioSource;
class PlatformAudioImpl;

// The audio device layer. Construction throws std::runtime_error when the
// installed backend has none.
class PlatformAudio {
public:
    PlatformAudio();
    ~PlatformAudio();
    PlatformAudio(const PlatformAudio&) = delete;
    PlatformAudio& operator=(const PlatformAudio&) = delete;

    std::vector<AudioDevice> recordingDevices();
    void setRecordingDevice(const std::string& id);
    std::shared_ptr<AudioSource> createAudioSource(const PlatformAudioOptions& options);

private:
    std::unique_ptr<PlatformAudioImpl> m_impl;
};

} // namespace livekit
