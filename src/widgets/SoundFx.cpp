#include "widgets/SoundFx.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "platform/Sound.h"

#include <QFileInfo>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

// -1: not read from the settings yet; 0 off; 1 on.
int g_sfxEnabled = -1;
// Clicks are dropped until this moment (ms since the epoch), so they never
// cut off a success or error sound.
qint64 muteClickUntil = 0;

constexpr qint64 kClickMuteMs = 2600;

} // namespace

QString SoundFx::path(Sfx sfx)
{
    QString name;
    switch (sfx) {
    case Click:
        name = u"click"_s;
        break;
    case Message:
        name = u"message"_s;
        break;
    case Success:
        name = u"success"_s;
        break;
    default:
        name = u"error"_s;
        break;
    }
    return AppConfig::appDir() + u"/resources/sounds/"_s + name + u".wav"_s;
}

bool SoundFx::enabled()
{
    if (g_sfxEnabled < 0)
        g_sfxEnabled = AppConfig::userSettings().value(u"sound_enabled"_s, true).toBool() ? 1 : 0;
    return g_sfxEnabled == 1;
}

void SoundFx::setEnabled(bool on)
{
    AppConfig::userSettings().setValue(u"sound_enabled"_s, on);
    g_sfxEnabled = on ? 1 : 0;
    if (!on)
        kestal::platform::stopSound();
}

void SoundFx::play(Sfx sfx)
{
    // Off means nothing happens at all: an unheard success mutes no clicks.
    if (!enabled())
        return;
    const qint64 now = Clock::nowMSecs();
    if (sfx == Success || sfx == Error)
        muteClickUntil = now + kClickMuteMs;
    else if (sfx == Click && muteClickUntil > now)
        return;

    const QString file = path(sfx);
    if (!QFileInfo::exists(file))
        return;
    kestal::platform::playSoundFile(file.toStdString());
}

void SoundFx::resetForTest()
{
    g_sfxEnabled = -1;
    muteClickUntil = 0;
}
