#pragma once

#include "livekit/Backend.h"

// Recording devices from Qt Multimedia where the build has it, plus a virtual
// one when "QZVVOICE_DEV_FAKE_MIC" is set (machines without sound hardware).
// Without any device the layer cannot be made.
class DevPlatformAudio : public livekit::PlatformAudioImpl {
public:
    DevPlatformAudio();
    std::vector<livekit::AudioDevice> recordingDevices() override;
    void setRecordingDevice(const std::string& id) override;
    std::shared_ptr<livekit::AudioSource> createAudioSource(const livekit::PlatformAudioOptions& options) override;

    static constexpr char fakeMicId[] = "dev-fake-mic";

private:
    std::vector<livekit::AudioDevice> m_devices;
    std::string m_device;
};
