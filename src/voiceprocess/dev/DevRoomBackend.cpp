#include "dev/DevRoomBackend.h"

#include "dev/DevPlatformAudio.h"
#include "dev/DevRoom.h"

bool DevRoomBackend::initialize(livekit::LogLevel)
{
    return true;
}

void DevRoomBackend::shutdown() { }

std::unique_ptr<livekit::RoomImpl> DevRoomBackend::createRoom(livekit::Room& owner)
{
    return std::make_unique<DevRoom>(owner);
}

std::unique_ptr<livekit::PlatformAudioImpl> DevRoomBackend::createPlatformAudio()
{
    return std::make_unique<DevPlatformAudio>();
}
