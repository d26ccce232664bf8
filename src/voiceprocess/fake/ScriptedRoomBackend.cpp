#include "fake/ScriptedRoomBackend.h"

#include "fake/ScriptedRoom.h"
#include "livekit/AudioSource.h"
#include "livekit/Sdk.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

class ScriptedRoomImpl : public livekit::RoomImpl {
public:
    ScriptedRoomImpl(std::shared_ptr<ScriptedRoom> room, livekit::Room& owner)
        : m_room(std::move(room))
    {
        m_room->attach(&owner);
    }
    ~ScriptedRoomImpl() override { m_room->attach(nullptr); }
    bool connect(const std::string& url, const std::string& token, const livekit::RoomOptions&) override
    {
        return m_room->connect(url, token);
    }
    void disconnect(livekit::DisconnectReason reason) override { m_room->disconnect(reason); }
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override { return m_room->localParticipant(); }
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override
    {
        return m_room->remoteParticipants();
    }

private:
    std::shared_ptr<ScriptedRoom> m_room;
};

class ScriptedPlatformAudio : public livekit::PlatformAudioImpl {
public:
    ScriptedPlatformAudio(
        ScriptedRoomBackend& backend, std::vector<livekit::AudioDevice> devices, std::string enumError)
        : m_backend(backend)
        , m_devices(std::move(devices))
        , m_enumError(std::move(enumError))
    {
    }
    std::vector<livekit::AudioDevice> recordingDevices() override
    {
        if (!m_enumError.empty())
            throw std::runtime_error(m_enumError);
        return m_devices;
    }
    void setRecordingDevice(const std::string& id) override { m_backend.record("setRecordingDevice " + id); }
    std::shared_ptr<livekit::AudioSource> createAudioSource(const livekit::PlatformAudioOptions& o) override
    {
        m_backend.record("createAudioSource " + std::to_string(o.echoCancellation) + ","
            + std::to_string(o.noiseSuppression) + "," + std::to_string(o.autoGainControl) + ","
            + std::to_string(o.typingDetection));
        return std::make_shared<livekit::AudioSource>(o);
    }

private:
    ScriptedRoomBackend& m_backend;
    std::vector<livekit::AudioDevice> m_devices;
    std::string m_enumError;
};

} // namespace

bool ScriptedRoomBackend::initialize(livekit::LogLevel level)
{
    std::lock_guard lock(m_mutex);
    m_level = level;
    return m_initializeOk;
}

void ScriptedRoomBackend::shutdown()
{
    record("shutdown");
}

std::unique_ptr<livekit::RoomImpl> ScriptedRoomBackend::createRoom(livekit::Room& owner)
{
    return std::make_unique<ScriptedRoomImpl>(std::make_shared<ScriptedRoom>(*this), owner);
}

std::unique_ptr<livekit::PlatformAudioImpl> ScriptedRoomBackend::createPlatformAudio()
{
    std::lock_guard lock(m_mutex);
    if (!m_platformAudioError.empty())
        throw std::runtime_error(m_platformAudioError);
    return std::make_unique<ScriptedPlatformAudio>(*this, m_devices, m_enumError);
}

void ScriptedRoomBackend::setInitializeResult(bool ok)
{
    std::lock_guard lock(m_mutex);
    m_initializeOk = ok;
}

void ScriptedRoomBackend::setPlatformAudioError(const std::string& error)
{
    std::lock_guard lock(m_mutex);
    m_platformAudioError = error;
}

void ScriptedRoomBackend::setDevices(std::vector<livekit::AudioDevice> devices, const std::string& enumError)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    m_enumError = enumError;
}

livekit::LogLevel ScriptedRoomBackend::initializedLevel() const
{
    std::lock_guard lock(m_mutex);
    return m_level;
}

std::shared_ptr<ScriptedRoom> ScriptedRoomBackend::nextConnect(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_waiting.empty(); }))
        return nullptr;
    auto room = m_waiting.front();
    m_waiting.pop_front();
    return room;
}

void ScriptedRoomBackend::connectWaiting(const std::shared_ptr<ScriptedRoom>& room)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(room);
    }
    m_changed.notify_all();
}

void ScriptedRoomBackend::record(const std::string& call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    m_changed.notify_all();
}

std::vector<std::string> ScriptedRoomBackend::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int ScriptedRoomBackend::count(const std::string& call) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count(m_calls.begin(), m_calls.end(), call));
}

bool ScriptedRoomBackend::waitForCall(const std::string& call, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
}

void ScriptedRoomBackend::emitLog(livekit::LogLevel level, const std::string& target, const std::string& message)
{
    m_logThread.post([level, target, message] { livekit::log(level, target, message); });
}
