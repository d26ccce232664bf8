#pragma once

#include "livekit/Types.h"

#include <atomic>
#include <string>

namespace livekit {

// A track as the room lists it.
class TrackPublication {
public:
    TrackPublication(std::string sid, TrackKind kind, bool muted)
        : m_sid(std::move(sid))
        , m_kind(kind)
        , m_muted(muted)
    {
    }
    virtual ~TrackPublication() = default;
    const std::string& sid() const { return m_sid; }
    TrackKind kind() const { return m_kind; }
    bool muted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }

private:
    const std::string m_sid;
    const TrackKind m_kind;
    std::atomic<bool> m_muted;
};

} // namespace livekit
