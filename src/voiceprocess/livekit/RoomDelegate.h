// Callbacks of a room. They arrive on the room's own callback thread, never on
// the thread that called into the room.
#pragma once

#include "livekit/Types.h"

#include <memory>
#include <vector>

namespace livekit {

class Participant;
class RemoteParticipant;
class Room;
class TrackPublication;

class RoomDelegate {
public:
    virtual ~RoomDelegate() = default;
    virtual void onParticipantConnected(const std::shared_ptr<RemoteParticipant>& participant) { }
    virtual void onParticipantDisconnected(const std::shared_ptr<RemoteParticipant>& participant) { }
    virtual void onLocalTrackUnpublished(const std::shared_ptr<TrackPublication>& publication) { }
    virtual void onTrackMuted(
        const std::shared_ptr<Participant>& participant, const std::shared_ptr<TrackPublication>& publication)
    {
    }
    virtual void onTrackUnmuted(
        const std::shared_ptr<Participant>& participant, const std::shared_ptr<TrackPublication>& publication)
    {
    }
    virtual void onActiveSpeakersChanged(const std::vector<std::shared_ptr<Participant>>& speakers) { }
    virtual void onDisconnected(DisconnectReason reason) { }
    virtual void onReconnecting() { }
    virtual void onReconnected(Room& room) { }
};

} // namespace livekit
