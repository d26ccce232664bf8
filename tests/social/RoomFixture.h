// A game session connected through the stand-in mesh to a recorded-reply hub,
// and room windows on it whose poll the test drives tick by tick.
#pragma once

#include "../lan/FakeHub.h"
#include "../lan/MeshWorld.h"
#include "lan/GameSession.h"
#include "social/ClubRoomWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace roomtest {

inline const QString kSession = QStringLiteral("s1");
inline const QString kStatePath = QStringLiteral("/api/sessions/s1/state");

inline QJsonObject member(const QString& name, int uid, bool host = false, bool you = false, int avatar = 3)
{
    return { { "name", name }, { "uid", uid }, { "is_host", host }, { "you", you }, { "avatar", avatar } };
}

inline QJsonObject line(qint64 seq, const QString& text, const QString& kind = QStringLiteral("user"))
{
    return { { "seq", seq }, { "kind", kind }, { "name", QStringLiteral("阿乙") }, { "text", text },
        { "ts", QStringLiteral("20:00") }, { "mine", false } };
}

// A whole frame: two members (the user is the host, uid 57), no chat yet.
inline QJsonObject frame(const QJsonObject& changes = {})
{
    QJsonObject o { { "game_id", "cs16" }, { "announcement", "" }, { "host_name", "PC-A" }, { "host_generation", 1 },
        { "members",
            QJsonArray { member(QStringLiteral("阿甲"), 57, true, true), member(QStringLiteral("阿乙"), 58) } },
        { "chat", QJsonArray() }, { "chat_cursor", 0 }, { "match_started_at", 0 } };
    for (auto it = changes.begin(); it != changes.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

inline FakeReply good(const QJsonObject& changes = {}, int delayMs = 0)
{
    return FakeReply(200, QJsonDocument(frame(changes)).toJson(QJsonDocument::Compact), {}, false, delayMs);
}

class World {
public:
    World();
    bool isReady() const { return m_ready; }
    FakeHub hub;
    MeshWorld mesh;
    AppConfig config;
    std::unique_ptr<GameSession> session;

private:
    bool m_ready = false;
};

// One room window on the world's session, its poll timer stopped.
class Room {
public:
    explicit Room(World& w, GameSession* session = nullptr);
    ~Room();
    ClubRoomWindow* operator->() const { return window; }
    ClubRoomWindow* window;

    // One poll tick, then waits until the hub's answer was handled (when a
    // request went out). The number of state requests sent by it.
    int tick(bool wait = true);
    // The window's setSession, its poll timer stopped again.
    void setSession();
    // Runs fn and counts the state requests it sent, as tick() does.
    int call(const std::function<void()>& fn);
    // State requests still under way.
    QSet<QNetworkReply*> pending() const;
    // State replies handled so far.
    int handled() const { return m_handled; }
    bool waitHandled(int n);

private:
    int m_handled = 0;
    SessionClient* m_client = nullptr;
    // Requests this room sent; replies of earlier rooms do not count.
    QSet<QNetworkReply*> m_mine;
    QMetaObject::Connection m_watch;
};

} // namespace roomtest
