#pragma once

#include "livekit/Participant.h"
#include "livekit/Types.h"

#include <memory>

namespace livekit {

class LocalAudioTrack;
class TrackPublication;

class LocalParticipant : public Participant {
public:
    using Participant::Participant;
    // Throws std::runtime_error when the track cannot be published.
    virtual std::shared_ptr<TrackPublication> publishTrack(
        const std::shared_ptr<LocalAudioTrack>& track, const TrackPublishOptions& options)
        = 0;
};

} // namespace livekit
