#include "livekit/LocalAudioTrack.h"

namespace livekit {

LocalAudioTrack::LocalAudioTrack(std::string name, std::shared_ptr<AudioSource> source)
    : m_name(std::move(name))
    , m_source(std::move(source))
{
}

std::shared_ptr<LocalAudioTrack> LocalAudioTrack::createLocalAudioTrack(
    const std::string& name, const std::shared_ptr<AudioSource>& source)
{
    return std::make_shared<LocalAudioTrack>(name, source);
}

void LocalAudioTrack::mute()
{
    change(true);
}

void LocalAudioTrack::unmute()
{
    change(false);
}

bool LocalAudioTrack::isMuted() const
{
    std::lock_guard lock(m_mutex);
    return m_muted;
}

void LocalAudioTrack::attach(MuteSink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void LocalAudioTrack::setMutedFromServer(bool muted)
{
    std::lock_guard lock(m_mutex);
    m_muted = muted;
}

void LocalAudioTrack::change(bool muted)
{
    MuteSink sink;
    {
        std::lock_guard lock(m_mutex);
        if (m_muted == muted)
            return;
        sink = m_sink;
    }
    // The sink may throw; the flag changes only once the change went out.
    if (sink)
        sink(muted);
    std::lock_guard lock(m_mutex);
    m_muted = muted;
}

} // namespace livekit
