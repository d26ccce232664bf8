#include "VoiceProc.h"

#include "LineProtocol.h"
#include "livekit/AudioSource.h"
#include "livekit/LocalAudioTrack.h"
#include "livekit/LocalParticipant.h"
#include "livekit/PlatformAudio.h"
#include "livekit/RemoteParticipant.h"
#include "livekit/RemoteTrackPublication.h"
#include "livekit/Room.h"
#include "livekit/Sdk.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifndef QZVVOICE_DEFAULT_VOICE_URL
#error "QZVVOICE_DEFAULT_VOICE_URL comes from the deployment settings"
#endif

const char* const VoiceProc::defaultVoiceUrl = QZVVOICE_DEFAULT_VOICE_URL;

namespace {

constexpr std::size_t keptRetiredRooms = 4;
constexpr auto joinOk = R"({"ev":"join_result","ok":true})";

std::string envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

VoiceProc::VoiceProc() = default;

VoiceProc::~VoiceProc()
{
    shutdownFlag = true;
    ++generation;
    {
        std::unique_lock lock(threadsMutex);
        threadsDone.wait(lock, [this] { return threadsRunning == 0; });
    }
    // No callback may reach a controller that is going away. Detached outside
    // stateMutex: a running callback holds the room's delegate lock and may
    // be waiting for stateMutex.
    std::vector<std::shared_ptr<livekit::Room>> rooms;
    {
        std::lock_guard lock(stateMutex);
        rooms = retiredRooms;
        if (room)
            rooms.push_back(room);
    }
    for (auto& r : rooms)
        r->setDelegate(nullptr);
}

void VoiceProc::writeLog(std::string_view text)
{
    std::string line = R"({"ev":"log","msg":")";
    line += jsonEscape(text);
    line += R"("})";
    writeLine(line);
}

bool VoiceProc::init()
{
    if (!livekit::initialize(livekit::LogLevel(4))) {
        writeLine(R"({"ev":"join_result","ok":false,"desc":"ffi init failed"})");
        return false;
    }
    livekit::setLogCallback([](livekit::LogLevel level, const std::string&, const std::string& message) {
        writeLog(std::to_string(int(level)) + " " + message);
    });
    try {
        platformAudio = std::make_unique<livekit::PlatformAudio>();
        if (envValue("QZVVOICE_AEC") == "off")
            audioOptions.echoCancellation = false;
        const std::string device = envValue("QZVVOICE_MIC_DEV");
        if (platformAudio && !device.empty())
            platformAudio->setRecordingDevice(device);
    } catch (const std::exception& e) {
        writeLog(std::string("platform_audio unavailable: ") + e.what());
        platformAudio.reset();
    }
    startThread([this] { levelsLoop(); });
    return true;
}

void VoiceProc::startThread(std::function<void()> body)
{
    {
        std::lock_guard lock(threadsMutex);
        ++threadsRunning;
    }
    std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lock(threadsMutex);
        --threadsRunning;
        threadsDone.notify_all();
    }).detach();
}

std::int64_t VoiceProc::steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void VoiceProc::armDeadline(std::atomic<std::int64_t>& deadline)
{
    deadline = steadyNowMs() + ownChangeWindowMs;
}

bool VoiceProc::consumeDeadline(std::atomic<std::int64_t>& deadline, std::int64_t now)
{
    const std::int64_t value = deadline.exchange(0);
    return value != 0 && now < value;
}

void VoiceProc::enter(const std::string& roomId, const std::string& token)
{
    if (entering) {
        writeLine(R"({"ev":"join_result","ok":false,"desc":"entering"})");
        return;
    }
    leave();
    std::string url = defaultVoiceUrl;
    const std::string overrideUrl = envValue("QZVVOICE_WS_URL");
    if (!overrideUrl.empty())
        url = overrideUrl;
    entering = true;
    const std::uint64_t gen = ++generation;
    hashIds = roomId.size() >= 5 && roomId.compare(0, 5, "qzvv_") == 0;
    micForbidden = false;
    JoinTask task { this, std::move(url), token, gen };
    startThread([this, task = std::move(task)] { connectThread(task); });
}

void VoiceProc::connectThread(const JoinTask& task)
{
    if (shutdownFlag)
        return;
    auto joined = std::make_shared<livekit::Room>();
    joined->setDelegate(this);
    bool ok = false;
    std::string desc;
    try {
        ok = joined->connect(task.url, task.token, livekit::RoomOptions {});
        if (!ok)
            desc = "connect failed";
    } catch (const std::exception& e) {
        ok = false;
        desc = e.what();
    }

    std::unique_lock lock(stateMutex);
    if (shutdownFlag || generation != task.generation) {
        lock.unlock();
        if (ok) {
            try {
                joined->disconnect(livekit::DisconnectReason::ClientInitiated);
            } catch (...) {
            }
        }
        joined->setDelegate(nullptr);
        retire(std::move(joined), false);
        return;
    }
    entering = false;
    if (ok) {
        room = joined;
        if (auto local = joined->localParticipant().lock())
            myIdentity = local->identity();
        connected = true;
        activeSpeakers.clear();
        remoteIdentities.clear();
        for (const auto& weak : joined->remoteParticipants()) {
            if (auto p = weak.lock())
                remoteIdentities.insert(p->identity());
        }
        lock.unlock();
        writeLine(joinOk);
        if (micWanted)
            setMic(true);
        return;
    }
    lock.unlock();
    writeLine(R"({"ev":"join_result","ok":false,"desc":")" + jsonEscape(desc) + R"("})");
    retire(std::move(joined), false);
}

void VoiceProc::retire(std::shared_ptr<livekit::Room> retired, bool trim)
{
    std::vector<std::shared_ptr<livekit::Room>> released;
    {
        std::lock_guard lock(stateMutex);
        retiredRooms.push_back(std::move(retired));
        if (trim && retiredRooms.size() > keptRetiredRooms) {
            const auto excess = retiredRooms.size() - keptRetiredRooms;
            released.assign(retiredRooms.begin(), retiredRooms.begin() + excess);
            retiredRooms.erase(retiredRooms.begin(), retiredRooms.begin() + excess);
        }
    }
    // Released outside the lock: a room's teardown waits for its own threads.
    released.clear();
}

void VoiceProc::exit()
{
    if (entering.exchange(false)) {
        ++generation;
        writeLine(R"({"ev":"join_result","ok":false,"desc":"cancelled"})");
    }
    micWanted = false;
    leave();
}

void VoiceProc::shutdown()
{
    shutdownFlag = true;
    ++generation;
    entering = false;
    leave();
}

void VoiceProc::leave()
{
    std::shared_ptr<livekit::Room> left;
    std::shared_ptr<livekit::LocalAudioTrack> track;
    {
        std::lock_guard lock(stateMutex);
        micWanted = false;
        left = std::move(room);
        room.reset();
        track = std::move(micTrack);
        micTrack.reset();
        connected = false;
        activeSpeakers.clear();
        remoteIdentities.clear();
        myIdentity.clear();
    }
    muteOwnTrack(track);
    if (left) {
        left->setDelegate(nullptr);
        try {
            left->disconnect(livekit::DisconnectReason::ClientInitiated);
        } catch (...) {
        }
        retire(std::move(left), true);
    }
}

void VoiceProc::micCommand(bool on)
{
    micWanted = on;
    setMic(on);
}

bool VoiceProc::setMic(bool on)
{
    std::shared_ptr<livekit::Room> current;
    {
        std::lock_guard lock(stateMutex);
        if (!room || !connected)
            return false;
        current = room;
    }
    std::lock_guard micLock(micMutex);
    if (on) {
        if (!micWanted)
            return true;
        try {
            const std::shared_ptr<livekit::LocalAudioTrack> track = currentMicTrack();
            if (track) {
                armDeadline(unmuteDeadlineMs);
                track->unmute();
            } else {
                if (!platformAudio)
                    throw std::runtime_error("no mic device");
                auto source = platformAudio->createAudioSource(audioOptions);
                auto created = livekit::LocalAudioTrack::createLocalAudioTrack("mic", source);
                auto local = current->localParticipant().lock();
                if (!local)
                    throw std::runtime_error("no local participant");
                livekit::TrackPublishOptions options;
                options.source = livekit::TrackSource::Microphone;
                local->publishTrack(created, options);
                std::lock_guard lock(stateMutex);
                micTrack = created;
            }
            micForbidden = false;
            writeLine(R"({"ev":"mic_result","ok":true})");
        } catch (const std::exception& e) {
            writeLog(std::string("mic publish failed: ") + e.what());
            writeLine(R"({"ev":"mic_result","ok":false})");
        }
    } else {
        muteOwnTrack(currentMicTrack());
    }
    return true;
}

void VoiceProc::setSpeaker(bool on)
{
    std::vector<std::shared_ptr<livekit::RemoteTrackPublication>> publications;
    {
        std::lock_guard lock(stateMutex);
        if (!room || !connected)
            return;
        for (const auto& weak : room->remoteParticipants()) {
            auto participant = weak.lock();
            if (!participant)
                continue;
            for (const auto& [key, publication] : participant->trackPublications()) {
                if (publication && publication->kind() == livekit::TrackKind::Audio)
                    publications.push_back(publication);
            }
        }
    }
    for (const auto& publication : publications) {
        try {
            publication->setEnabled(on);
        } catch (...) {
        }
    }
}

std::shared_ptr<livekit::LocalAudioTrack> VoiceProc::currentMicTrack()
{
    std::lock_guard lock(stateMutex);
    return micTrack;
}

// Armed first, so that the mute the room then reports is known as ours and
// not taken for the server's forbid; a track that cannot be muted any more
// is let be.
void VoiceProc::muteOwnTrack(const std::shared_ptr<livekit::LocalAudioTrack>& track)
{
    if (!track)
        return;
    armDeadline(muteDeadlineMs);
    try {
        track->mute();
    } catch (...) {
    }
}

void VoiceProc::onTrackMuted(const std::shared_ptr<livekit::Participant>& participant,
    const std::shared_ptr<livekit::TrackPublication>& publication)
{
    onTrackMuteChanged(participant, publication, true);
}

void VoiceProc::onTrackUnmuted(const std::shared_ptr<livekit::Participant>& participant,
    const std::shared_ptr<livekit::TrackPublication>& publication)
{
    onTrackMuteChanged(participant, publication, false);
}

void VoiceProc::onTrackMuteChanged(const std::shared_ptr<livekit::Participant>& participant,
    const std::shared_ptr<livekit::TrackPublication>& publication, bool muted)
{
    if (!participant || !publication || publication->kind() != livekit::TrackKind::Audio)
        return;
    std::unique_lock lock(stateMutex);
    if (connected && participant->identity() == myIdentity) {
        lock.unlock();
        const std::int64_t now = steadyNowMs();
        if (muted) {
            if (!consumeDeadline(muteDeadlineMs, now)) {
                micForbidden = true;
                writeLine(R"({"ev":"forbid_changed","on":true})");
            }
            return;
        }
        if (!consumeDeadline(unmuteDeadlineMs, now)) {
            if (!micWanted)
                muteOwnTrack(currentMicTrack());
            micForbidden = false;
            writeLine(R"({"ev":"forbid_changed","on":false})");
        }
        return;
    }
    lock.unlock();
    writeLine(peerMicLine(participant->identity(), !muted));
}

std::string VoiceProc::peerMicLine(const std::string& identity, bool on)
{
    std::string key;
    {
        std::lock_guard lock(stateMutex);
        key = memberKey(identity, hashIds);
    }
    std::string line = R"({"ev":"peer_mic","on":)";
    line += on ? "true" : "false";
    line += R"(,"users":[")";
    line += key;
    line += R"("]})";
    return line;
}

void VoiceProc::onParticipantConnected(const std::shared_ptr<livekit::RemoteParticipant>& participant)
{
    if (!participant)
        return;
    std::lock_guard lock(stateMutex);
    remoteIdentities.insert(participant->identity());
}

void VoiceProc::onParticipantDisconnected(const std::shared_ptr<livekit::RemoteParticipant>& participant)
{
    if (!participant)
        return;
    std::lock_guard lock(stateMutex);
    remoteIdentities.erase(participant->identity());
    activeSpeakers.erase(participant->identity());
}

void VoiceProc::onLocalTrackUnpublished(const std::shared_ptr<livekit::TrackPublication>& publication)
{
    if (!publication || publication->kind() != livekit::TrackKind::Audio)
        return;
    std::lock_guard lock(stateMutex);
    micTrack.reset();
    writeLog("local audio track unpublished by server, mic ref cleared");
}

void VoiceProc::onActiveSpeakersChanged(const std::vector<std::shared_ptr<livekit::Participant>>& speakers)
{
    std::set<std::string> identities;
    for (const auto& speaker : speakers) {
        if (speaker)
            identities.insert(speaker->identity());
    }
    std::lock_guard lock(stateMutex);
    activeSpeakers = std::move(identities);
}

void VoiceProc::onDisconnected(livekit::DisconnectReason reason)
{
    if (reason == livekit::DisconnectReason::ClientInitiated)
        return;
    {
        std::lock_guard lock(stateMutex);
        connected = false;
        activeSpeakers.clear();
    }
    writeLine(R"({"ev":"exit","code":0})");
}

void VoiceProc::onReconnecting()
{
    writeLine(R"({"ev":"reconnecting"})");
}

void VoiceProc::onReconnected(livekit::Room& reconnectedRoom)
{
    {
        std::lock_guard lock(stateMutex);
        activeSpeakers.clear();
        remoteIdentities.clear();
        if (connected && room.get() == &reconnectedRoom) {
            for (const auto& weak : reconnectedRoom.remoteParticipants()) {
                if (auto p = weak.lock())
                    remoteIdentities.insert(p->identity());
            }
        }
    }
    writeLine(R"({"ev":"reconnected"})");
    if (micWanted)
        setMic(true);
}

void VoiceProc::levelsLoop()
{
    using namespace std::chrono;
    std::string lastLine;
    while (!shutdownFlag) {
        for (int i = 0; i < 10; ++i) {
            if (shutdownFlag)
                return;
            std::this_thread::sleep_until(steady_clock::now() + milliseconds(10));
        }
        if (shutdownFlag || outputFailed())
            return;

        std::string me;
        std::string peers;
        {
            std::lock_guard lock(stateMutex);
            if (!connected) {
                lastLine.clear();
                continue;
            }
            me = micWanted && !micForbidden && activeSpeakers.count(myIdentity) ? "40" : "0";
            bool first = true;
            for (const auto& identity : remoteIdentities) {
                if (!first)
                    peers += ',';
                first = false;
                peers += '"';
                peers += memberKey(identity, hashIds);
                peers += "\":";
                peers += activeSpeakers.count(identity) ? "40" : "0";
            }
        }
        std::string line = R"({"ev":"levels","me":)" + me + R"(,"peers":{)" + peers + "}}";
        if (line == lastLine)
            continue;
        lastLine = line;
        writeLine(line);
    }
}
