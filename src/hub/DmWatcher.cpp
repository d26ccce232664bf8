#include "hub/DmWatcher.h"

#include "hub/HubRequest.h"
#include "widgets/SoundFx.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

DmWatcher::DmWatcher(const QString& baseUrl, QObject* parent)
    : HubPoller(baseUrl, parent)
{
}

void DmWatcher::stop()
{
    timer->stop();
    primed = false;
    ++epoch;
}

void DmWatcher::poll()
{
    const int sentIn = epoch;
    getJson(u"/api/friends/dm/summary"_s,
        [this, sentIn](bool ok, int status, const QJsonDocument& document) { onReply(sentIn, ok, status, document); });
}

void DmWatcher::onReply(int sentIn, bool ok, int status, const QJsonDocument& document)
{
    if (sentIn != epoch)
        return;
    // A hub without direct messages: stop asking until the next start.
    if (status == 404) {
        stop();
        return;
    }
    if (!ok || status != 200 || !document.isObject())
        return;

    QHash<QString, int> now;
    qint64 total = 0;
    for (const QJsonValue& entry : hubreq::arrayOf(document.object().value(u"rows"_s))) {
        const QJsonObject row = hubreq::objectOf(entry);
        const int count = hubreq::intOf(row.value(u"unread"_s));
        if (count <= 0)
            continue;
        now.insert(hubreq::stringOf(row.value(u"name"_s)), count);
        total += count;
    }
    qint64 previous = 0;
    for (const int count : std::as_const(unread))
        previous += count;
    if (primed && total > previous)
        SoundFx::play(SoundFx::Message);
    primed = true;
    unread = now;
    // Counts near the int limit must not wrap into a negative total.
    emit summaryChanged(int(qMin<qint64>(total, std::numeric_limits<int>::max())));
}
