#include "livekit/Room.h"

#include "livekit/Backend.h"
#include "livekit/CallbackQueue.h"
#include "livekit/LocalParticipant.h"
#include "livekit/RemoteParticipant.h"
#include "livekit/RoomDelegate.h"
#include "livekit/Sdk.h"

#include <stdexcept>

namespace livekit {

Room::Room()
    : m_slot(std::make_shared<DelegateSlot>())
    , m_callbacks(std::make_unique<CallbackQueue>())
{
    if (auto b = backend())
        m_impl = b->createRoom(*this);
}

Room::~Room()
{
    m_impl.reset();
    m_callbacks.reset();
}

void Room::setDelegate(RoomDelegate* delegate)
{
    std::lock_guard lock(m_slot->mutex);
    m_slot->delegate = delegate;
}

bool Room::connect(const std::string& url, const std::string& token, const RoomOptions& options)
{
    if (!m_impl)
        throw std::runtime_error("sdk not initialized");
    return m_impl->connect(url, token, options);
}

void Room::disconnect(DisconnectReason reason)
{
    if (m_impl)
        m_impl->disconnect(reason);
}

std::weak_ptr<LocalParticipant> Room::localParticipant() const
{
    if (!m_impl)
        return {};
    return m_impl->localParticipant();
}

std::vector<std::weak_ptr<RemoteParticipant>> Room::remoteParticipants() const
{
    std::vector<std::weak_ptr<RemoteParticipant>> out;
    if (m_impl) {
        for (auto& p : m_impl->remoteParticipants())
            out.push_back(p);
    }
    return out;
}

void Room::deliver(std::function<void(RoomDelegate&)> call)
{
    m_callbacks->post([slot = m_slot, call = std::move(call)] {
        std::lock_guard lock(slot->mutex);
        if (slot->delegate)
            call(*slot->delegate);
    });
}

} // namespace livekit
