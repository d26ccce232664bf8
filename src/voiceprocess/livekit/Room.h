#pragma once

#include "livekit/Types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace livekit {

class CallbackQueue;
class LocalParticipant;
class RemoteParticipant;
class RoomDelegate;
class RoomImpl;

// One real-time room connection. The installed backend supplies the
// connection; the room owns the delegate and the thread its callbacks run on.
class Room {
public:
    Room();
    ~Room();
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // With nullptr no further callback reaches the old delegate once this
    // returns (a callback already running is waited for).
    void setDelegate(RoomDelegate* delegate);
    bool connect(const std::string& url, const std::string& token, const RoomOptions& options = {});
    void disconnect(DisconnectReason reason);
    std::weak_ptr<LocalParticipant> localParticipant() const;
    std::vector<std::weak_ptr<RemoteParticipant>> remoteParticipants() const;

    // Backend side: runs the call with the delegate on the callback thread;
    // dropped when no delegate is set by then.
    void deliver(std::function<void(RoomDelegate&)> call);

private:
    // Shared with queued callbacks, so a room released from inside one of
    // its own callbacks does not pull the lock out from under it.
    struct DelegateSlot {
        std::recursive_mutex mutex;
        RoomDelegate* delegate = nullptr;
    };
    std::shared_ptr<DelegateSlot> m_slot;
    std::unique_ptr<CallbackQueue> m_callbacks;
    std::unique_ptr<RoomImpl> m_impl; // after m_callbacks: stops posting before the queue goes
};

} // namespace livekit
