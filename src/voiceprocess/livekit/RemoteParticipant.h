#pragma once

#include "livekit/Participant.h"

#include <map>
#include <memory>
#include <mutex>

namespace livekit {

class RemoteTrackPublication;

class RemoteParticipant : public Participant {
public:
    using Participant::Participant;
    using Publications = std::map<std::string, std::shared_ptr<RemoteTrackPublication>>;

    Publications trackPublications() const
    {
        std::lock_guard lock(m_mutex);
        return m_publications;
    }

    // Backend side.
    void setPublication(const std::shared_ptr<RemoteTrackPublication>& publication, const std::string& sid)
    {
        std::lock_guard lock(m_mutex);
        m_publications[sid] = publication;
    }
    std::shared_ptr<RemoteTrackPublication> publication(const std::string& sid) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_publications.find(sid);
        return it == m_publications.end() ? nullptr : it->second;
    }
    void removePublication(const std::string& sid)
    {
        std::lock_guard lock(m_mutex);
        m_publications.erase(sid);
    }

private:
    mutable std::mutex m_mutex;
    Publications m_publications;
};

} // namespace livekit
