#include "hub/DmWatcher.h"

#include "base/Clock.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/SoundFx.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPollMs = 30000;
}

DmWatcher::DmWatcher(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , uploader(new StatsUploader(baseUrl, this))
    , timer(new QTimer(this))
{
    timer->setInterval(Clock::interval(kPollMs));
    connect(timer, &QTimer::timeout, this, &DmWatcher::poll);
}

void DmWatcher::start(const QString& newToken)
{
    if (newToken.isEmpty())
        return;
    token = newToken;
    if (timer->isActive())
        return;
    poll();
    timer->start();
}

void DmWatcher::stop()
{
    timer->stop();
    primed = false;
    ++epoch;
}

void DmWatcher::poll()
{
    const QPointer<DmWatcher> self(this);
    const int sentIn = epoch;
    uploader->getJson(
        u"/api/friends/dm/summary"_s, token, [self, sentIn](bool ok, int status, const QJsonDocument& document) {
            if (self)
                self->onReply(sentIn, ok, status, document);
        });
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
