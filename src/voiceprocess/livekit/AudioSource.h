#pragma once

#include "livekit/Types.h"

namespace livekit {

// Where a local audio track takes its samples from.
class AudioSource {
public:
    explicit AudioSource(const PlatformAudioOptions& options)
        : m_options(options)
    {
    }
    virtual ~AudioSource() = default;
    const PlatformAudioOptions& options() const { return m_options; }

private:
    const PlatformAudioOptions m_options;
};

} // namespace livekit
