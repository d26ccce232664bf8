#include "dev/DevPlatformAudio.h"

#include "livekit/AudioSource.h"

#include <cstdlib>
#include <stdexcept>

#ifdef QZVVOICE_HAVE_MULTIMEDIA
#include <QAudioDevice>
#include <QMediaDevices>
#endif

DevPlatformAudio::DevPlatformAudio()
{
#ifdef QZVVOICE_HAVE_MULTIMEDIA
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        m_devices.push_back({ device.id().toStdString(), device.description().toStdString() });
#endif
    const char* fake = std::getenv("QZVVOICE_DEV_FAKE_MIC");
    if (fake && *fake)
        m_devices.push_back({ fakeMicId, "Dev fake microphone" });
    if (m_devices.empty())
        throw std::runtime_error("no recording device");
    m_device = m_devices.front().id;
}

std::vector<livekit::AudioDevice> DevPlatformAudio::recordingDevices()
{
    return m_devices;
}

void DevPlatformAudio::setRecordingDevice(const std::string& id)
{
    for (const auto& device : m_devices) {
        if (device.id == id) {
            m_device = id;
            return;
        }
    }
    throw std::runtime_error("unknown recording device: " + id);
}

std::shared_ptr<livekit::AudioSource> DevPlatformAudio::createAudioSource(const livekit::PlatformAudioOptions& options)
{
    return std::make_shared<livekit::AudioSource>(options);
}
