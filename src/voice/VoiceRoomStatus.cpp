// The voice page's view of the voice engine: the status line's connection
// notices, the host's microphone bans, the own seat's character, and who is
// speaking (from engine events and from the 40 ms level tick).
#include "VoiceRoomPage.h"

#include "GmeClient.h"
#include "SeatCell.h"
#include "base/Clock.h"
#include "community/GameProfileCache.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLoudLevel = 5;
constexpr qint64 kSpeakingHoldMs = 1999;
constexpr qint64 kListenerSweepMs = 1499;

bool loudValue(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble() > kLoudLevel;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok && d > kLoudLevel;
    }
    return false;
}

} // namespace

void VoiceRoomPage::setVoiceStatus(const QString& text)
{
    if (voiceStatusLabel)
        voiceStatusLabel->setText(text);
}

void VoiceRoomPage::voiceUnavailable(const QString& status, bool noEngine)
{
    voiceDown = status;
    voiceDownNoEngine = noEngine;
    setVoiceStatus(status);
    // Only a microphone this room switched on is switched off: another
    // place's voice, which may hold the engine, keeps its own.
    if (micOn) {
        micOn = false;
        GmeClient::instance()->setMic(false);
    }
    if (micButton)
        showMicButton();
}

void VoiceRoomPage::onJoinResult(bool ok, const QString& desc)
{
    if (voiceEntering) {
        voiceEntering = false;
        if (ok) {
            voiceLost = false;
            if (inRoom) {
                // A voice process that cannot record says so at its start:
                // the player learns it here, not at the first try to speak.
                const GmeClient* g = GmeClient::instance();
                const QString noMic = g->processEngineActive() ? g->micUnavailable : QString();
                setVoiceStatus(noMic.isEmpty() ? u"语音已连接，能听到房间内声音"_s
                                               : u"语音已连接，能听到房间内声音；%1"_s.arg(noMic));
            }
        } else if (inRoom) {
            voiceUnavailable(u"语音连接失败：%1"_s.arg(desc));
        }
        return;
    }
    if (!ok && inRoom) {
        voiceLost = true;
        voiceUnavailable(u"语音已断开（%1），退出房间重新进入可恢复"_s.arg(desc.left(40)));
    }
}

void VoiceRoomPage::onReconnecting()
{
    if (inRoom && !voiceLost)
        setVoiceStatus(u"语音网络不稳，正在重连…"_s);
}

void VoiceRoomPage::onReconnected()
{
    if (inRoom && !voiceLost)
        setVoiceStatus(u"语音已重新连接"_s);
}

void VoiceRoomPage::onForbidChanged(const QString& openId, bool on, const QString& senderId)
{
    Q_UNUSED(senderId);
    if (!inRoom || (openId != gmeOpenId() && openId != mySeatGmeId))
        return;
    if (on) {
        micOn = false;
        GmeClient::instance()->setMic(false);
    }
    showMicButton();
    setVoiceStatus(on ? u"房主禁言了你的麦克风"_s : u"房主解除了你的禁言，可开麦发言"_s);
}

void VoiceRoomPage::onMicFailed(const QString& reason)
{
    // Only a microphone this room asked for: another place's is its own.
    if (!inRoom || !micOn)
        return;
    micOn = false;
    showMicButton();
    setVoiceStatus(reason);
}

void VoiceRoomPage::onCurrentCharChanged(const QString& name)
{
    Q_UNUSED(name);
    GameProfileCache* cache = GameProfileCache::instance();
    for (SeatCell* cell : seatCells) {
        if (!cell || cell->account != account)
            continue;
        GameProfileCache::Char current;
        if (!cache->currentChar(current))
            continue;
        if (cell->charName != current.name) {
            cell->charName = current.name;
            cell->update();
        }
        if (!cell->hasCustomAvatar) {
            cell->avatar = GameProfileCache::racePixmap(current.race, current.gender);
            cell->update();
        }
    }
}

void VoiceRoomPage::onEngineEvent(int type, const QString& json)
{
    if ((type != 8 && type != 1020) || !inRoom)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return;
    QSet<QString> candidates;
    for (const QString& id : seatIds) {
        if (!id.isEmpty())
            candidates.insert(id);
    }
    for (auto it = listenerIds.cbegin(); it != listenerIds.cend(); ++it)
        candidates.insert(it.key());
    const qint64 now = Clock::nowMSecs();

    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& o) {
        bool loud = type == 8;
        if (!loud) {
            for (auto it = o.begin(); it != o.end() && !loud; ++it) {
                const QString key = it.key();
                if ((key.compare(u"volume"_s, Qt::CaseInsensitive) == 0
                        || key.compare(u"vol"_s, Qt::CaseInsensitive) == 0)
                    && loudValue(it.value()))
                    loud = true;
            }
        }
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonValue v = it.value();
            if (v.isString()) {
                const QString id = v.toString();
                if (loud && !id.isEmpty() && candidates.contains(id)) {
                    lastSpokeMs.insert(id, now);
                    const QString who = listenerIds.value(id);
                    if (!who.isEmpty())
                        speakingListeners.insert(who);
                }
            } else if (v.isObject()) {
                walk(v.toObject());
            }
        }
    };
    walk(doc.object());
}

void VoiceRoomPage::speakingTick()
{
    if (!inRoom)
        return;
    GmeClient* g = GmeClient::instance();
    const qint64 now = Clock::nowMSecs();
    if (mySeat >= 0 && g->micWanted && g->micLevel() > kLoudLevel)
        lastSpokeMs.insert(mySeatGmeId, now);
    if (mockRoom) {
        lastSpokeMs.insert(u"900001"_s, now);
        lastSpokeMs.insert(u"900003"_s, now);
    }
    for (const QString& id : seatIds) {
        if (!id.isEmpty() && id != mySeatGmeId && g->peerLevel(id) > kLoudLevel)
            lastSpokeMs.insert(id, now);
    }
    bool swept = false;
    if (now - listenerSweepMs > kListenerSweepMs) {
        listenerSweepMs = now;
        speakingListeners.clear();
        swept = true;
    }
    for (auto it = listenerIds.cbegin(); it != listenerIds.cend(); ++it) {
        if (it.key() != mySeatGmeId && g->peerLevel(it.key()) > kLoudLevel)
            speakingListeners.insert(it.value());
    }
    ++pulseTick;
    const double phase = std::sin(double(pulseTick) * 0.157) * 0.5 + 0.5;
    for (int i = 0; i < int(seatCells.size()); ++i) {
        SeatCell* cell = seatCells[i];
        if (!cell)
            continue;
        bool speaking = false;
        if (!seatIds[i].isEmpty()) {
            const auto it = lastSpokeMs.constFind(seatIds[i]);
            speaking = it != lastSpokeMs.constEnd() && now - *it <= kSpeakingHoldMs;
        }
        if (speaking != cell->speaking) {
            cell->speaking = speaking;
            cell->update();
        }
        if (cell->speaking) {
            cell->pulse = phase;
            cell->update();
        }
    }
    if (swept)
        refreshListenerBar();
}
