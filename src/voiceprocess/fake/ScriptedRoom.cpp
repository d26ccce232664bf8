#include "fake/ScriptedRoom.h"

#include "fake/ScriptedRoomBackend.h"
#include "livekit/LocalAudioTrack.h"
#include "livekit/LocalParticipant.h"
#include "livekit/RemoteParticipant.h"
#include "livekit/RemoteTrackPublication.h"
#include "livekit/Room.h"
#include "livekit/RoomDelegate.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

class ScriptedLocalParticipant : public livekit::LocalParticipant {
public:
    ScriptedLocalParticipant(std::string identity, std::weak_ptr<ScriptedRoom> room)
        : LocalParticipant(std::move(identity))
        , m_room(std::move(room))
    {
    }
    std::shared_ptr<livekit::TrackPublication> publishTrack(
        const std::shared_ptr<livekit::LocalAudioTrack>& track, const livekit::TrackPublishOptions& options) override
    {
        auto room = m_room.lock();
        if (!room)
            throw std::runtime_error("room gone");
        return room->publish(track, options);
    }

private:
    std::weak_ptr<ScriptedRoom> m_room;
};

class ScriptedRemotePublication : public livekit::RemoteTrackPublication {
public:
    ScriptedRemotePublication(
        std::string sid, std::string identity, std::weak_ptr<ScriptedRoom> room, ScriptedRoomBackend& backend)
        : RemoteTrackPublication(std::move(sid), livekit::TrackKind::Audio, false)
        , m_identity(std::move(identity))
        , m_room(std::move(room))
        , m_backend(backend)
    {
    }
    void setEnabled(bool enabled) override
    {
        m_backend.record("setEnabled " + m_identity + " " + (enabled ? "1" : "0"));
        if (auto room = m_room.lock())
            room->maybeThrow("setEnabled");
    }

private:
    std::string m_identity;
    std::weak_ptr<ScriptedRoom> m_room;
    ScriptedRoomBackend& m_backend;
};

} // namespace

ScriptedRoom::ScriptedRoom(ScriptedRoomBackend& backend)
    : m_backend(backend)
{
}

ScriptedRoom::~ScriptedRoom() = default;

void ScriptedRoom::attach(livekit::Room* owner)
{
    std::lock_guard lock(m_mutex);
    m_owner = owner;
}

void ScriptedRoom::setLocalIdentity(const std::string& identity)
{
    std::lock_guard lock(m_mutex);
    m_localIdentity = identity;
}

void ScriptedRoom::addRemote(const std::string& identity, bool withAudio)
{
    auto remote = std::make_shared<livekit::RemoteParticipant>(identity);
    if (withAudio) {
        const std::string sid = "TR_" + identity;
        remote->setPublication(
            std::make_shared<ScriptedRemotePublication>(sid, identity, weak_from_this(), m_backend), sid);
    }
    std::lock_guard lock(m_mutex);
    m_remotes[identity] = remote;
}

bool ScriptedRoom::connect(const std::string& url, const std::string& token)
{
    m_backend.record("connect " + url + " " + token);
    {
        std::lock_guard lock(m_mutex);
        m_connectWaiting = true;
    }
    m_changed.notify_all();
    m_backend.connectWaiting(shared_from_this());
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_outcome.has_value(); });
    switch (*m_outcome) {
    case Outcome::Joined:
        m_local = std::make_shared<ScriptedLocalParticipant>(m_localIdentity, weak_from_this());
        return true;
    case Outcome::Refused:
        return false;
    case Outcome::Throws:
        throw std::runtime_error(m_error);
    }
    return false;
}

void ScriptedRoom::release(Outcome outcome, const std::string& error)
{
    {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
        m_error = error;
    }
    m_changed.notify_all();
}

bool ScriptedRoom::waitForConnect(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_connectWaiting; });
}

void ScriptedRoom::disconnect(livekit::DisconnectReason reason)
{
    m_backend.record("disconnect " + std::to_string(int(reason)));
    maybeThrow("disconnect");
}

std::shared_ptr<livekit::LocalParticipant> ScriptedRoom::localParticipant() const
{
    std::lock_guard lock(m_mutex);
    return m_local;
}

std::vector<std::shared_ptr<livekit::RemoteParticipant>> ScriptedRoom::remoteParticipants() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> out;
    for (const auto& [identity, remote] : m_remotes)
        out.push_back(remote);
    return out;
}

void ScriptedRoom::maybeThrow(const std::string& call)
{
    std::string error;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_failures.find(call);
        if (it == m_failures.end())
            return;
        error = it->second;
        m_failures.erase(it);
    }
    throw std::runtime_error(error);
}

void ScriptedRoom::failNext(const std::string& call, const std::string& error)
{
    std::lock_guard lock(m_mutex);
    m_failures[call] = error;
}

void ScriptedRoom::setEchoOwnMutes(bool echo)
{
    std::lock_guard lock(m_mutex);
    m_echo = echo;
}

bool ScriptedRoom::ownTrackPublished() const
{
    std::lock_guard lock(m_mutex);
    return m_ownPublication != nullptr;
}

std::optional<livekit::TrackPublishOptions> ScriptedRoom::publishOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_publishOptions;
}

std::shared_ptr<livekit::TrackPublication> ScriptedRoom::publish(
    const std::shared_ptr<livekit::LocalAudioTrack>& track, const livekit::TrackPublishOptions& options)
{
    m_backend.record("publish");
    maybeThrow("publish");
    std::shared_ptr<livekit::TrackPublication> publication;
    {
        std::lock_guard lock(m_mutex);
        publication = std::make_shared<livekit::TrackPublication>(
            "TR_own_" + std::to_string(m_nextSid++), livekit::TrackKind::Audio, track->isMuted());
        m_ownTrack = track;
        m_ownPublication = publication;
        m_publishOptions = options;
    }
    track->attach([weak = weak_from_this()](bool muted) {
        auto room = weak.lock();
        if (!room)
            throw std::runtime_error("room gone");
        room->m_backend.record(muted ? "mute" : "unmute");
        room->maybeThrow(muted ? "mute" : "unmute");
        room->deliverOwnMute(muted, false);
    });
    return publication;
}

void ScriptedRoom::deliverOwnMute(bool muted, bool fromServer)
{
    std::shared_ptr<livekit::Participant> local;
    std::shared_ptr<livekit::TrackPublication> publication;
    {
        std::lock_guard lock(m_mutex);
        if (!fromServer && !m_echo)
            return;
        local = m_local;
        publication = m_ownPublication;
    }
    if (!local || !publication)
        return;
    auto send = [weak = weak_from_this(), local, publication, muted] {
        auto room = weak.lock();
        if (!room)
            return;
        publication->setMuted(muted);
        std::lock_guard lock(room->m_mutex);
        if (!room->m_owner)
            return;
        room->m_owner->deliver([local, publication, muted](livekit::RoomDelegate& d) {
            if (muted)
                d.onTrackMuted(local, publication);
            else
                d.onTrackUnmuted(local, publication);
        });
    };
    if (fromServer) {
        send();
        return;
    }
    m_server.post([send] {
        std::this_thread::sleep_for(std::chrono::milliseconds(echoDelayMs));
        send();
    });
}

void ScriptedRoom::serverMutesOwn(bool muted)
{
    std::shared_ptr<livekit::LocalAudioTrack> track;
    {
        std::lock_guard lock(m_mutex);
        track = m_ownTrack;
    }
    if (track)
        track->setMutedFromServer(muted);
    deliverOwnMute(muted, true);
}

void ScriptedRoom::remoteJoins(const std::string& identity)
{
    addRemote(identity);
    std::lock_guard lock(m_mutex);
    auto remote = m_remotes[identity];
    if (m_owner)
        m_owner->deliver([remote](livekit::RoomDelegate& d) { d.onParticipantConnected(remote); });
}

void ScriptedRoom::remoteLeaves(const std::string& identity)
{
    std::lock_guard lock(m_mutex);
    auto it = m_remotes.find(identity);
    if (it == m_remotes.end())
        return;
    auto remote = it->second;
    m_remotes.erase(it);
    if (m_owner)
        m_owner->deliver([remote](livekit::RoomDelegate& d) { d.onParticipantDisconnected(remote); });
}

void ScriptedRoom::remoteMutes(const std::string& identity, bool muted)
{
    std::lock_guard lock(m_mutex);
    auto it = m_remotes.find(identity);
    if (it == m_remotes.end() || !m_owner)
        return;
    std::shared_ptr<livekit::Participant> remote = it->second;
    std::shared_ptr<livekit::TrackPublication> publication = it->second->publication("TR_" + identity);
    m_owner->deliver([remote, publication, muted](livekit::RoomDelegate& d) {
        if (muted)
            d.onTrackMuted(remote, publication);
        else
            d.onTrackUnmuted(remote, publication);
    });
}

void ScriptedRoom::speakers(const std::vector<std::string>& identities)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<livekit::Participant>> list;
    for (const auto& identity : identities) {
        if (m_local && identity == m_local->identity())
            list.push_back(m_local);
        else if (auto it = m_remotes.find(identity); it != m_remotes.end())
            list.push_back(it->second);
        else
            list.push_back(nullptr); // an entry the layer could not resolve
    }
    if (m_owner)
        m_owner->deliver([list](livekit::RoomDelegate& d) { d.onActiveSpeakersChanged(list); });
}

void ScriptedRoom::disconnected(livekit::DisconnectReason reason)
{
    std::lock_guard lock(m_mutex);
    if (m_owner)
        m_owner->deliver([reason](livekit::RoomDelegate& d) { d.onDisconnected(reason); });
}

void ScriptedRoom::reconnecting()
{
    std::lock_guard lock(m_mutex);
    if (m_owner)
        m_owner->deliver([](livekit::RoomDelegate& d) { d.onReconnecting(); });
}

void ScriptedRoom::reconnected()
{
    std::lock_guard lock(m_mutex);
    if (m_owner)
        m_owner->deliver([owner = m_owner](livekit::RoomDelegate& d) { d.onReconnected(*owner); });
}

void ScriptedRoom::unpublishOwn()
{
    std::lock_guard lock(m_mutex);
    auto publication = m_ownPublication;
    if (m_ownTrack)
        m_ownTrack->attach(nullptr);
    m_ownTrack.reset();
    m_ownPublication.reset();
    if (m_owner && publication)
        m_owner->deliver([publication](livekit::RoomDelegate& d) { d.onLocalTrackUnpublished(publication); });
}
