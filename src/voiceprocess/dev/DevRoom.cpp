#include "dev/DevRoom.h"

#include "dev/DevRoomLink.h"
#include "livekit/LocalAudioTrack.h"
#include "livekit/LocalParticipant.h"
#include "livekit/RemoteParticipant.h"
#include "livekit/RemoteTrackPublication.h"
#include "livekit/Room.h"
#include "livekit/RoomDelegate.h"
#include "livekit/Sdk.h"

#include <QJsonArray>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <future>
#include <stdexcept>

namespace {

constexpr auto joinTimeout = std::chrono::seconds(10);

class DevRemotePublication : public livekit::RemoteTrackPublication {
public:
    using RemoteTrackPublication::RemoteTrackPublication;
    // Nothing is received in the dev world; the wish is only kept.
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    std::atomic<bool> m_enabled { true };
};

class DevLocalParticipant : public livekit::LocalParticipant {
public:
    DevLocalParticipant(std::string identity, DevRoom& room)
        : LocalParticipant(std::move(identity))
        , m_room(room)
    {
    }
    std::shared_ptr<livekit::TrackPublication> publishTrack(
        const std::shared_ptr<livekit::LocalAudioTrack>& track, const livekit::TrackPublishOptions&) override
    {
        if (!track)
            throw std::runtime_error("no track");
        return m_room.publishLocal(track);
    }

private:
    DevRoom& m_room;
};

livekit::TrackKind kindOf(const QJsonObject& track)
{
    const QString kind = track.value("kind").toString();
    return kind == "audio" ? livekit::TrackKind::Audio
        : kind == "video"  ? livekit::TrackKind::Video
                           : livekit::TrackKind::Unknown;
}

} // namespace

bool DevRoom::Sender::send(const QJsonObject& message)
{
    std::lock_guard lock(mutex);
    if (!link)
        return false;
    QMetaObject::invokeMethod(
        link, [l = link, message] { l->sendNow(message); }, Qt::QueuedConnection);
    return true;
}

DevRoom::DevRoom(livekit::Room& owner)
    : m_owner(owner)
    , m_sender(std::make_shared<Sender>())
{
}

DevRoom::~DevRoom()
{
    stopLink();
}

void DevRoom::stopLink()
{
    {
        std::lock_guard lock(m_sender->mutex);
        m_sender->link = nullptr;
    }
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(
        m_link, [link = m_link] { link->leave(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_link = nullptr;
}

bool DevRoom::connect(const std::string& url, const std::string& token, const livekit::RoomOptions&)
{
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw std::runtime_error("invalid voice url: " + url);
    if (m_thread)
        throw std::runtime_error("already connected");

    m_thread = new QThread;
    m_thread->setObjectName("dev-room");
    m_link = new DevRoomLink(*this);
    m_link->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_link, &QObject::deleteLater);
    m_thread->start();

    struct Outcome {
        DevRoomLink::JoinOutcome outcome;
        QString message;
    };
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    const QString host = parsed.host();
    const quint16 port = quint16(parsed.port(7880));
    const QString ticket = QString::fromStdString(token);
    QMetaObject::invokeMethod(
        m_link,
        [link = m_link, host, port, ticket, promise] {
            link->start(host, port, ticket, [promise](DevRoomLink::JoinOutcome outcome, const QString& message) {
                promise->set_value({ outcome, message });
            });
        },
        Qt::QueuedConnection);

    if (future.wait_for(joinTimeout) != std::future_status::ready) {
        stopLink();
        throw std::runtime_error("connect timed out");
    }
    const Outcome result = future.get();
    switch (result.outcome) {
    case DevRoomLink::JoinOutcome::Joined: {
        std::lock_guard lock(m_sender->mutex);
        m_sender->link = m_link;
        return true;
    }
    case DevRoomLink::JoinOutcome::Refused:
        livekit::log(livekit::LogLevel::Info, "dev", "join refused: " + result.message.toStdString());
        stopLink();
        return false;
    case DevRoomLink::JoinOutcome::Failed:
        stopLink();
        throw std::runtime_error(result.message.toStdString());
    }
    return false;
}

void DevRoom::disconnect(livekit::DisconnectReason reason)
{
    stopLink();
    if (reason != livekit::DisconnectReason::ClientInitiated)
        m_owner.deliver([reason](livekit::RoomDelegate& d) { d.onDisconnected(reason); });
}

std::shared_ptr<livekit::LocalParticipant> DevRoom::localParticipant() const
{
    std::lock_guard lock(m_mutex);
    return m_local;
}

std::vector<std::shared_ptr<livekit::RemoteParticipant>> DevRoom::remoteParticipants() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> out;
    for (const auto& [identity, participant] : m_remotes)
        out.push_back(participant);
    return out;
}

std::shared_ptr<livekit::RemoteParticipant> DevRoom::makeRemote(const QJsonObject& participant)
{
    auto remote = std::make_shared<livekit::RemoteParticipant>(participant.value("identity").toString().toStdString());
    for (const auto& value : participant.value("tracks").toArray()) {
        const QJsonObject track = value.toObject();
        const std::string sid = track.value("sid").toString().toStdString();
        remote->setPublication(
            std::make_shared<DevRemotePublication>(sid, kindOf(track), track.value("muted").toBool()), sid);
    }
    return remote;
}

void DevRoom::setJoined(const QJsonObject& joined)
{
    std::lock_guard lock(m_mutex);
    m_local = std::make_shared<DevLocalParticipant>(joined.value("identity").toString().toStdString(), *this);
    m_remotes.clear();
    for (const auto& value : joined.value("participants").toArray()) {
        auto remote = makeRemote(value.toObject());
        m_remotes[remote->identity()] = remote;
    }
}

void DevRoom::replaceRemotes(const QJsonArray& participants)
{
    std::lock_guard lock(m_mutex);
    m_remotes.clear();
    for (const auto& value : participants) {
        auto remote = makeRemote(value.toObject());
        m_remotes[remote->identity()] = remote;
    }
}

std::shared_ptr<livekit::TrackPublication> DevRoom::publishLocal(const std::shared_ptr<livekit::LocalAudioTrack>& track)
{
    std::string sid;
    std::shared_ptr<livekit::TrackPublication> publication;
    {
        std::lock_guard lock(m_mutex);
        sid = "TR_" + (m_local ? m_local->identity() : std::string()) + "_" + std::to_string(m_nextTrack++);
        publication = std::make_shared<livekit::TrackPublication>(sid, livekit::TrackKind::Audio, track->isMuted());
        m_localTracks[sid] = { track, publication };
    }
    const QString qsid = QString::fromStdString(sid);
    if (!m_sender->send(
            QJsonObject { { "op", "publish" }, { "sid", qsid }, { "kind", "audio" }, { "muted", track->isMuted() } })) {
        std::lock_guard lock(m_mutex);
        m_localTracks.erase(sid);
        throw std::runtime_error("not connected");
    }
    track->attach([sender = std::weak_ptr<Sender>(m_sender), qsid](bool muted) {
        auto s = sender.lock();
        if (!s || !s->send(QJsonObject { { "op", "mute" }, { "sid", qsid }, { "muted", muted } }))
            throw std::runtime_error("not connected");
    });
    return publication;
}

void DevRoom::handleEvent(const QJsonObject& event)
{
    const QString op = event.value("op").toString();
    const std::string identity = event.value("identity").toString().toStdString();
    const std::string sid = event.value("sid").toString().toStdString();

    if (op == "participant_joined") {
        auto remote = makeRemote(event);
        {
            std::lock_guard lock(m_mutex);
            m_remotes[identity] = remote;
        }
        m_owner.deliver([remote](livekit::RoomDelegate& d) { d.onParticipantConnected(remote); });
    } else if (op == "participant_left") {
        std::shared_ptr<livekit::RemoteParticipant> remote;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_remotes.find(identity);
            if (it == m_remotes.end())
                return;
            remote = it->second;
            m_remotes.erase(it);
        }
        m_owner.deliver([remote](livekit::RoomDelegate& d) { d.onParticipantDisconnected(remote); });
    } else if (op == "track_published") {
        std::lock_guard lock(m_mutex);
        auto it = m_remotes.find(identity);
        if (it != m_remotes.end())
            it->second->setPublication(
                std::make_shared<DevRemotePublication>(sid, kindOf(event), event.value("muted").toBool()), sid);
    } else if (op == "track_unpublished") {
        std::shared_ptr<livekit::TrackPublication> localPublication;
        {
            std::lock_guard lock(m_mutex);
            if (m_local && identity == m_local->identity()) {
                auto it = m_localTracks.find(sid);
                if (it == m_localTracks.end())
                    return;
                it->second.track->attach(nullptr);
                localPublication = it->second.publication;
                m_localTracks.erase(it);
            } else if (auto it = m_remotes.find(identity); it != m_remotes.end()) {
                it->second->removePublication(sid);
            }
        }
        if (localPublication)
            m_owner.deliver(
                [localPublication](livekit::RoomDelegate& d) { d.onLocalTrackUnpublished(localPublication); });
    } else if (op == "track_muted") {
        const bool muted = event.value("muted").toBool();
        std::shared_ptr<livekit::Participant> participant;
        std::shared_ptr<livekit::TrackPublication> publication;
        {
            std::lock_guard lock(m_mutex);
            if (m_local && identity == m_local->identity()) {
                auto it = m_localTracks.find(sid);
                if (it == m_localTracks.end())
                    return;
                it->second.track->setMutedFromServer(muted);
                participant = m_local;
                publication = it->second.publication;
            } else if (auto it = m_remotes.find(identity); it != m_remotes.end()) {
                participant = it->second;
                publication = it->second->publication(sid);
            }
        }
        if (!participant || !publication)
            return;
        publication->setMuted(muted);
        m_owner.deliver([participant, publication, muted](livekit::RoomDelegate& d) {
            if (muted)
                d.onTrackMuted(participant, publication);
            else
                d.onTrackUnmuted(participant, publication);
        });
    } else if (op == "active_speakers") {
        std::vector<std::shared_ptr<livekit::Participant>> speakers;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& value : event.value("identities").toArray()) {
                const std::string speaker = value.toString().toStdString();
                if (m_local && speaker == m_local->identity())
                    speakers.push_back(m_local);
                else if (auto it = m_remotes.find(speaker); it != m_remotes.end())
                    speakers.push_back(it->second);
            }
        }
        m_owner.deliver([speakers](livekit::RoomDelegate& d) { d.onActiveSpeakersChanged(speakers); });
    }
}
