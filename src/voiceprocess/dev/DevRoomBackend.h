#pragma once

#include "livekit/Backend.h"

// The room layer over the dev service's voice area: JSON lines over TCP to
// the host and port of the voice URL. Audio does not flow; joins, tracks,
// mutes, speakers and reconnects do.
class DevRoomBackend : public livekit::Backend {
public:
    bool initialize(livekit::LogLevel level) override;
    void shutdown() override;
    std::unique_ptr<livekit::RoomImpl> createRoom(livekit::Room& owner) override;
    std::unique_ptr<livekit::PlatformAudioImpl> createPlatformAudio() override;
};
