#pragma once

#include "livekit/Backend.h"
#include "livekit/CallbackQueue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ScriptedRoom;

// The room layer of the controller's tests: connects block until the test
// releases them, calls are recorded and can be made to throw, callbacks are
// fired by the test and arrive from the rooms' own threads.
class ScriptedRoomBackend : public livekit::Backend {
public:
    bool initialize(livekit::LogLevel level) override;
    void shutdown() override;
    std::unique_ptr<livekit::RoomImpl> createRoom(livekit::Room& owner) override;
    std::unique_ptr<livekit::PlatformAudioImpl> createPlatformAudio() override;

    void setInitializeResult(bool ok);
    void setPlatformAudioError(const std::string& error);
    void setDevices(std::vector<livekit::AudioDevice> devices, const std::string& enumError = {});
    livekit::LogLevel initializedLevel() const;

    // The next room whose connect is waiting for its release, in order.
    std::shared_ptr<ScriptedRoom> nextConnect(int timeoutMs = 5000);

    // What the controller did, in order: "connect URL TOKEN", "disconnect N",
    // "publish", "mute", "unmute", "setEnabled IDENTITY 0|1",
    // "setRecordingDevice ID", "createAudioSource A,B,C,D".
    void record(const std::string& call);
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    bool waitForCall(const std::string& call, int timeoutMs = 5000) const;

    // A log message of the layer, from another thread.
    void emitLog(livekit::LogLevel level, const std::string& target, const std::string& message);

    // Room side.
    void connectWaiting(const std::shared_ptr<ScriptedRoom>& room);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_initializeOk = true;
    livekit::LogLevel m_level = livekit::LogLevel::Off;
    std::string m_platformAudioError;
    std::vector<livekit::AudioDevice> m_devices { { "fake-mic-1", "Fake microphone" } };
    std::string m_enumError;
    std::deque<std::shared_ptr<ScriptedRoom>> m_waiting;
    std::vector<std::string> m_calls;
    livekit::CallbackQueue m_logThread;
};
