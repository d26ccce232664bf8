// Windows backend of Sound: PlaySoundW, asynchronous, from a file name.
#include "platform/Sound.h"

#include <windows.h>

#include <mmsystem.h>

namespace kestal::platform {
namespace {

SoundSink* g_sink = nullptr;

std::wstring toWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

} // namespace

void playSoundFile(const std::string& path)
{
    if (g_sink) {
        g_sink->play(path);
        return;
    }
    const std::wstring wide = toWide(path);
    if (wide.empty())
        return;
    // SND_NODEFAULT: a file that cannot be played stays silent rather than
    // ringing the system's default sound.
    PlaySoundW(wide.c_str(), nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT);
}

void stopSound()
{
    if (g_sink) {
        g_sink->stop();
        return;
    }
    PlaySoundW(nullptr, nullptr, 0);
}

void setSoundSinkForTesting(SoundSink* sink)
{
    g_sink = sink;
}

} // namespace kestal::platform
