// The voice process's one controller: joins at most one room at a time,
// publishes and mutes the own microphone, tells its own mutes from the
// server's, reports speakers every 100 ms, and turns room callbacks into
// protocol events.
#pragma once

#include "livekit/RoomDelegate.h"
#include "livekit/Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace livekit {
class LocalAudioTrack;
class PlatformAudio;
class Room;
} // namespace livekit

class VoiceProc : public livekit::RoomDelegate {
public:
    VoiceProc();
    // Waits for the controller's own threads, which end at shutdown().
    ~VoiceProc() override;

    bool init();
    void enter(const std::string& roomId, const std::string& token);
    void exit();
    void micCommand(bool on);
    void setSpeaker(bool on);
    void shutdown();

    static void writeLog(std::string_view text);

    // Built-in voice server address, overridden by "QZVVOICE_WS_URL".
    static const char* const defaultVoiceUrl;
    // How long an own mute or unmute claims the next own-track event.
    static constexpr std::int64_t ownChangeWindowMs = 2000;

    // livekit::RoomDelegate
    void onParticipantConnected(const std::shared_ptr<livekit::RemoteParticipant>& participant) override;
    void onParticipantDisconnected(const std::shared_ptr<livekit::RemoteParticipant>& participant) override;
    void onLocalTrackUnpublished(const std::shared_ptr<livekit::TrackPublication>& publication) override;
    void onTrackMuted(const std::shared_ptr<livekit::Participant>& participant,
        const std::shared_ptr<livekit::TrackPublication>& publication) override;
    void onTrackUnmuted(const std::shared_ptr<livekit::Participant>& participant,
        const std::shared_ptr<livekit::TrackPublication>& publication) override;
    void onActiveSpeakersChanged(const std::vector<std::shared_ptr<livekit::Participant>>& speakers) override;
    void onDisconnected(livekit::DisconnectReason reason) override;
    void onReconnecting() override;
    void onReconnected(livekit::Room& room) override;

private:
    struct JoinTask {
        VoiceProc* proc;
        std::string url;
        std::string token;
        std::uint64_t generation;
    };

    bool setMic(bool on);
    void leave();
    void connectThread(const JoinTask& task);
    void levelsLoop();
    void onTrackMuteChanged(const std::shared_ptr<livekit::Participant>& participant,
        const std::shared_ptr<livekit::TrackPublication>& publication, bool muted);
    std::string peerMicLine(const std::string& identity, bool on);
    std::shared_ptr<livekit::LocalAudioTrack> currentMicTrack();
    void muteOwnTrack(const std::shared_ptr<livekit::LocalAudioTrack>& track);
    void retire(std::shared_ptr<livekit::Room> room, bool trim);
    void startThread(std::function<void()> body);

    static std::int64_t steadyNowMs();
    static void armDeadline(std::atomic<std::int64_t>& deadline);
    static bool consumeDeadline(std::atomic<std::int64_t>& deadline, std::int64_t now);

    std::atomic<std::int64_t> muteDeadlineMs { 0 };
    std::atomic<std::int64_t> unmuteDeadlineMs { 0 };
    std::mutex stateMutex;
    std::mutex micMutex;
    std::shared_ptr<livekit::Room> room;
    std::vector<std::shared_ptr<livekit::Room>> retiredRooms;
    std::shared_ptr<livekit::LocalAudioTrack> micTrack;
    std::unique_ptr<livekit::PlatformAudio> platformAudio;
    livekit::PlatformAudioOptions audioOptions { true, true, true, false };
    bool connected = false;
    std::atomic<bool> entering { false };
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<bool> shutdownFlag { false };
    std::atomic<bool> micWanted { false };
    std::atomic<bool> micForbidden { false };
    std::atomic<bool> hashIds { true };
    std::string myIdentity;
    std::set<std::string> activeSpeakers;
    std::set<std::string> remoteIdentities;

    // The controller's own (detached) threads, counted so the destructor can
    // wait for them.
    std::mutex threadsMutex;
    std::condition_variable threadsDone;
    int threadsRunning = 0;
};
