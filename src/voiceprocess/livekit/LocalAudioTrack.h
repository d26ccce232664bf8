#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace livekit {

class AudioSource;

// The own microphone track. Muting before publishing only changes the flag;
// once published, the publishing room carries each change to the server,
// which reports it back through the delegate.
class LocalAudioTrack {
public:
    using MuteSink = std::function<void(bool muted)>;

    LocalAudioTrack(std::string name, std::shared_ptr<AudioSource> source);
    static std::shared_ptr<LocalAudioTrack> createLocalAudioTrack(
        const std::string& name, const std::shared_ptr<AudioSource>& source);

    // Both may throw std::runtime_error (from the publishing room).
    void mute();
    void unmute();

    const std::string& name() const { return m_name; }
    std::shared_ptr<AudioSource> source() const { return m_source; }
    bool isMuted() const;

    // Backend side: the publishing room's carrier of mute changes.
    void attach(MuteSink sink);
    // Backend side: a change made by the server, not carried back.
    void setMutedFromServer(bool muted);

private:
    void change(bool muted);

    const std::string m_name;
    const std::shared_ptr<AudioSource> m_source;
    mutable std::mutex m_mutex;
    bool m_muted = false;
    MuteSink m_sink;
};

} // namespace livekit
