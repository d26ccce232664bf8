#include "hub/FriendPresenceWatcher.h"

#include "base/OffThread.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

FriendPresenceWatcher::FriendPresenceWatcher(const QString& baseUrl, QObject* parent)
    : HubPoller(baseUrl, parent)
{
}

void FriendPresenceWatcher::poll()
{
    const QPointer<FriendPresenceWatcher> self(this);
    uploader->getBody(u"/api/friends"_s, token, [self](bool ok, int status, const QByteArray& body) {
        // A failed look changes nothing: whoever came online meanwhile is
        // reported by the next successful one.
        if (!self || !ok || status != 200)
            return;
        self->unread.append(body);
        self->readNext();
    });
}

std::optional<QSet<QString>> FriendPresenceWatcher::onlineIn(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    QSet<QString> now;
    for (const QJsonValue& entry : hubreq::arrayOf(document.object().value(u"friends"_s))) {
        const QJsonObject row = hubreq::objectOf(entry);
        if (hubreq::boolOf(row.value(u"online"_s)))
            now.insert(hubreq::stringOf(row.value(u"name"_s)));
    }
    return now;
}

void FriendPresenceWatcher::readNext()
{
    if (reading || unread.isEmpty())
        return;
    // A busy account's list runs to thousands of friends: it is read on a
    // worker, one answer after the other in the order they came, so the
    // names lie in the worker's heap and the window goes on meanwhile.
    reading = true;
    runOnListsThread<std::optional<QSet<QString>>>(
        this, [body = unread.takeFirst()] { return onlineIn(body); },
        [this](const std::optional<QSet<QString>>& now) {
            reading = false;
            readNext();
            if (now)
                take(*now);
        });
}

void FriendPresenceWatcher::take(const QSet<QString>& now)
{
    const bool wasPrimed = primed;
    const QSet<QString> before = online;
    // Kept until the next answer: copied here, the names leave nothing of
    // the worker's reading alive in its heap, where a few thousand of them
    // among the list's freed blocks would hold its pages.
    QSet<QString> kept;
    kept.reserve(now.size());
    for (const QString& name : now)
        kept.insert(QString(name.constData(), name.size()));
    online = std::move(kept);
    primed = true;
    if (!wasPrimed)
        return;
    for (const QString& name : now) {
        if (!before.contains(name))
            emit friendOnline(name);
    }
}
