// What a backend of the room layer implements. The public classes (Room,
// PlatformAudio) forward to these.
#pragma once

#include "livekit/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace livekit {

class AudioSource;
class LocalParticipant;
class RemoteParticipant;
class Room;

class RoomImpl {
public:
    virtual ~RoomImpl() = default;
    // Blocks until joined (true) or refused (false); throws std::runtime_error
    // for any other failure.
    virtual bool connect(const std::string& url, const std::string& token, const RoomOptions& options) = 0;
    virtual void disconnect(DisconnectReason reason) = 0;
    virtual std::shared_ptr<LocalParticipant> localParticipant() const = 0;
    virtual std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const = 0;
};

class PlatformAudioImpl {
public:
    virtual ~PlatformAudioImpl() = default;
    virtual std::vector<AudioDevice> recordingDevices() = 0;
    virtual void setRecordingDevice(const std::string& id) = 0;
    virtual std::shared_ptr<AudioSource> createAudioSource(const PlatformAudioOptions& options) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool initialize(LogLevel level) = 0;
    virtual void shutdown() = 0;
    // The implementation delivers its callbacks through owner.deliver().
    virtual std::unique_ptr<RoomImpl> createRoom(Room& owner) = 0;
    // Throws std::runtime_error when no audio device layer can be made.
    virtual std::unique_ptr<PlatformAudioImpl> createPlatformAudio() = 0;
};

} // namespace livekit
