#include "livekit/PlatformAudio.h"

#include "livekit/AudioSource.h"
#include "livekit/Backend.h"
#include "livekit/Sdk.h"

#include <stdexcept>

namespace livekit {

PlatformAudio::PlatformAudio()
{
    auto b = backend();
    if (!b)
        throw std::runtime_error("sdk not initialized");
    m_impl = b->createPlatformAudio();
    if (!m_impl)
        throw std::runtime_error("no audio device layer");
}

PlatformAudio::~PlatformAudio() = default;

std::vector<AudioDevice> PlatformAudio::recordingDevices()
{
    return m_impl->recordingDevices();
}

void PlatformAudio::setRecordingDevice(const std::string& id)
{
    m_impl->setRecordingDevice(id);
}

std::shared_ptr<AudioSource> PlatformAudio::createAudioSource(const PlatformAudioOptions& options)
{
    return m_impl->createAudioSource(options);
}

} // namespace livekit
