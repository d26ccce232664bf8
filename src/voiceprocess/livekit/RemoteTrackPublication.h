#pragma once

#include "livekit/TrackPublication.h"

namespace livekit {

// A track of another member; the backend decides what enabling means.
class RemoteTrackPublication : public TrackPublication {
public:
    using TrackPublication::TrackPublication;
    // Receive (true) or stop receiving the track. May throw std::runtime_error.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace livekit
