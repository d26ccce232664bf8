#pragma once

#include "livekit/Backend.h"

#include <QJsonObject>

#include <map>
#include <memory>
#include <mutex>

class DevRoomLink;
class QThread;
namespace livekit {
class LocalAudioTrack;
class TrackPublication;
} // namespace livekit

// One room of the dev service. The connection lives on a thread of its own
// (DevRoomLink); callbacks go out through the owning Room's callback thread.
class DevRoom : public livekit::RoomImpl {
public:
    explicit DevRoom(livekit::Room& owner);
    ~DevRoom() override;

    bool connect(const std::string& url, const std::string& token, const livekit::RoomOptions& options) override;
    void disconnect(livekit::DisconnectReason reason) override;
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override;
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override;

    // Hands a message to the connection thread; false when there is none.
    struct Sender {
        std::mutex mutex;
        DevRoomLink* link = nullptr;
        bool send(const QJsonObject& message);
    };

    // Connection thread side.
    livekit::Room& owner() { return m_owner; }
    void setJoined(const QJsonObject& joined);
    void replaceRemotes(const QJsonArray& participants);
    void handleEvent(const QJsonObject& event);
    std::shared_ptr<livekit::TrackPublication> publishLocal(const std::shared_ptr<livekit::LocalAudioTrack>& track);

private:
    struct LocalTrack {
        std::shared_ptr<livekit::LocalAudioTrack> track;
        std::shared_ptr<livekit::TrackPublication> publication;
    };
    std::shared_ptr<livekit::RemoteParticipant> makeRemote(const QJsonObject& participant);
    void stopLink();

    livekit::Room& m_owner;
    std::shared_ptr<Sender> m_sender;
    QThread* m_thread = nullptr;
    DevRoomLink* m_link = nullptr;

    mutable std::mutex m_mutex;
    std::shared_ptr<livekit::LocalParticipant> m_local;
    std::map<std::string, std::shared_ptr<livekit::RemoteParticipant>> m_remotes;
    std::map<std::string, LocalTrack> m_localTracks;
    int m_nextTrack = 1;
};
