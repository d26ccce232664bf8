#include "hub/FriendPresenceWatcher.h"

#include "hub/HubRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

FriendPresenceWatcher::FriendPresenceWatcher(const QString& baseUrl, QObject* parent)
    : HubPoller(baseUrl, parent)
{
}

void FriendPresenceWatcher::poll()
{
    getJson(u"/api/friends"_s,
        [this](bool ok, int status, const QJsonDocument& document) { onReply(ok, status, document); });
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
