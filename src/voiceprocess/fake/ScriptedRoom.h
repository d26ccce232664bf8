#pragma once

#include "livekit/CallbackQueue.h"
#include "livekit/Types.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ScriptedRoomBackend;
namespace livekit {
class LocalAudioTrack;
class LocalParticipant;
class RemoteParticipant;
class Room;
class TrackPublication;
} // namespace livekit

// The test's handle on one room of the scripted layer. It replays what a
// test asks for; every callback reaches the delegate from the room's own
// callback thread, as from the real layer. Own mutes and unmutes are echoed
// back after echoDelayMs, as a server would.
class ScriptedRoom : public std::enable_shared_from_this<ScriptedRoom> {
public:
    enum class Outcome { Joined, Refused, Throws };

    explicit ScriptedRoom(ScriptedRoomBackend& backend);
    ~ScriptedRoom();

    // Before the release: who the room holds.
    void setLocalIdentity(const std::string& identity);
    void addRemote(const std::string& identity, bool withAudio = true);

    // Ends the blocked connect.
    void release(Outcome outcome, const std::string& error = {});
    bool waitForConnect(int timeoutMs);

    // Scripted callbacks.
    void remoteJoins(const std::string& identity);
    void remoteLeaves(const std::string& identity);
    void serverMutesOwn(bool muted);
    void remoteMutes(const std::string& identity, bool muted);
    void speakers(const std::vector<std::string>& identities);
    void disconnected(livekit::DisconnectReason reason);
    void reconnecting();
    void reconnected();
    void unpublishOwn();

    // Behaviour of the calls the controller makes.
    void setEchoOwnMutes(bool echo);
    // The next call of that name ("publish", "mute", "unmute", "setEnabled",
    // "disconnect") throws with the text.
    void failNext(const std::string& call, const std::string& error);
    bool ownTrackPublished() const;
    std::optional<livekit::TrackPublishOptions> publishOptions() const;

    static constexpr int echoDelayMs = 20;

    // Room implementation side.
    void attach(livekit::Room* owner);
    bool connect(const std::string& url, const std::string& token);
    void disconnect(livekit::DisconnectReason reason);
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const;
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const;
    std::shared_ptr<livekit::TrackPublication> publish(
        const std::shared_ptr<livekit::LocalAudioTrack>& track, const livekit::TrackPublishOptions& options);
    void maybeThrow(const std::string& call);

private:
    void deliverOwnMute(bool muted, bool fromServer);

    ScriptedRoomBackend& m_backend;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    livekit::Room* m_owner = nullptr;
    std::string m_localIdentity = "me";
    std::shared_ptr<livekit::LocalParticipant> m_local;
    std::map<std::string, std::shared_ptr<livekit::RemoteParticipant>> m_remotes;
    std::shared_ptr<livekit::LocalAudioTrack> m_ownTrack;
    std::shared_ptr<livekit::TrackPublication> m_ownPublication;
    std::optional<livekit::TrackPublishOptions> m_publishOptions;
    std::map<std::string, std::string> m_failures;
    bool m_connectWaiting = false;
    std::optional<Outcome> m_outcome;
    std::string m_error;
    bool m_echo = true;
    int m_nextSid = 1;
    livekit::CallbackQueue m_server; // delays the echo of own mutes
};
