// Plain values of the real-time room layer: enumerations, option records and
// device records, shared by the controller and every backend.
#pragma once

#include <optional>
#include <string>

namespace livekit {

enum class LogLevel : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class TrackKind : int { Unknown = 0, Audio = 1, Video = 2 };

enum class TrackSource : int { Unknown = 0, Camera = 1, Microphone = 2, ScreenShare = 3 };

// Why a room connection ended. ClientInitiated is the process's own leave.
enum class DisconnectReason : int {
    Unknown = 0,
    ClientInitiated = 1,
    DuplicateIdentity = 2,
    ServerShutdown = 3,
    ParticipantRemoved = 4,
    RoomDeleted = 5,
    JoinFailure = 6,
};

struct RoomOptions {
    bool autoSubscribe = true;
};

struct TrackPublishOptions {
    std::optional<TrackSource> source;
    std::optional<bool> dtx;
    std::optional<bool> red;
};

struct PlatformAudioOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool typingDetection = false;
};

struct AudioDevice {
    std::string id;
    std::string name;
};

} // namespace livekit
