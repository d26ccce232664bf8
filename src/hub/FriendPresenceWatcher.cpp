#include "hub/FriendPresenceWatcher.h"

#include "base/Clock.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPollMs = 30000;
}

FriendPresenceWatcher::FriendPresenceWatcher(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , uploader(new StatsUploader(baseUrl, this))
    , timer(new QTimer(this))
{
    timer->setInterval(Clock::interval(kPollMs));
    connect(timer, &QTimer::timeout, this, &FriendPresenceWatcher::poll);
}

void FriendPresenceWatcher::start(const QString& newToken)
{
    if (newToken.isEmpty())
        return;
    token = newToken;
    if (timer->isActive())
        return;
    poll();
    timer->start();
}

void FriendPresenceWatcher::poll()
{
    const QPointer<FriendPresenceWatcher> self(this);
    uploader->getJson(u"/api/friends"_s, token, [self](bool ok, int status, const QJsonDocument& document) {
        if (self)
            self->onReply(ok, status, document);
    });
}

void FriendPresenceWatcher::onReply(bool ok, int status, const QJsonDocument& document)
{
    // A failed look changes nothing: whoever came online meanwhile is
    // reported by the next successful one.
    if (!ok || status != 200 || !document.isObject())
        return;
    QSet<QString> now;
    for (const QJsonValue& entry : hubreq::arrayOf(document.object().value(u"friends"_s))) {
        const QJsonObject row = hubreq::objectOf(entry);
        if (hubreq::boolOf(row.value(u"online"_s)))
            now.insert(hubreq::stringOf(row.value(u"name"_s)));
    }
    const bool wasPrimed = primed;
    const QSet<QString> before = online;
    online = now;
    primed = true;
    if (!wasPrimed)
        return;
    for (const QString& name : now) {
        if (!before.contains(name))
            emit friendOnline(name);
    }
}
