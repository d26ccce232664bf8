#include "base/BoundedReply.h"

#include "base/Deployment.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace boundedreply {

namespace {

constexpr char kWatcherName[] = "boundedReplyWatcher";

std::atomic<int> g_deadlineForTestMs { 0 };
std::atomic<int> g_stallForTestMs { 0 };
std::atomic<qint64> g_peakTaken { 0 };

// What a watched reply has taken in so far, and whether it was cut off. The
// body is taken out of the reply as it comes, so the cap counts every byte
// whatever the reply's framing: left in the reply's own buffer, a chunked
// body stops at the buffer's limit, never passes the cap, and only the
// transfer timeout would end it.
class Watcher : public QObject {
public:
    Watcher(QNetworkReply* reply, const Limits& limits)
        : QObject(reply)
        , limits(limits)
    {
        setObjectName(QLatin1String(kWatcherName));
    }

    const Limits limits;
    QByteArray body;
    bool cut = false;
    Cut why = Cut::None;
    bool stallLimited = false;
};

Watcher* watcherOf(const QNetworkReply* reply)
{
    return static_cast<Watcher*>(reply->findChild<QObject*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly));
}

void notePeak(qint64 taken)
{
    qint64 peak = g_peakTaken.load();
    while (taken > peak && !g_peakTaken.compare_exchange_weak(peak, taken)) { }
}

void cutOff(QNetworkReply* reply, Watcher* watcher, Cut kind, const QString& why, qint64 bytes)
{
    if (watcher->cut)
        return;
    qWarning().noquote() << watcher->limits.tag + u' ' + why << reply->url().path() << bytes;
    watcher->cut = true;
    watcher->why = kind;
    watcher->body = QByteArray();
    reply->abort();
}

// Moves what waits in the reply into the body. The size is checked before
// anything is read: a single read may bring megabytes at once (Qt hands over
// whatever it holds), and none of them is taken in past the cap.
void take(QNetworkReply* reply, Watcher* watcher)
{
    while (!watcher->cut) {
        const qint64 waiting = reply->bytesAvailable();
        if (waiting <= 0)
            return;
        if (waiting > watcher->limits.maxBytes - watcher->body.size()) {
            cutOff(reply, watcher, Cut::Size, u"回复超过上限，已中止:"_s, watcher->body.size() + waiting);
            return;
        }
        const QByteArray data = reply->read(waiting);
        if (data.isEmpty())
            return;
        watcher->body += data;
        notePeak(watcher->body.size());
    }
}

// Cuts `reply` off once it sends nothing for `ms`, unless it has such a limit
// already.
void limitStall(QNetworkReply* reply, Watcher* watcher, int ms)
{
    const int forTest = g_stallForTestMs.load();
    const int stallMs = ms > 0 && forTest > 0 ? forTest : ms;
    if (stallMs <= 0 || std::exchange(watcher->stallLimited, true))
        return;
    auto* stall = new QTimer(watcher);
    stall->setSingleShot(true);
    QObject::connect(stall, &QTimer::timeout, watcher, [reply, watcher] {
        if (!reply->isFinished())
            cutOff(reply, watcher, Cut::Time, u"回复停顿，已中止:"_s, watcher->body.size());
    });
    // Whatever arrives, the headers or a piece of the body, starts it again.
    auto again = [stall] { stall->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, stall, again);
    QObject::connect(reply, &QNetworkReply::downloadProgress, stall, again);
    stall->start(stallMs);
}

} // namespace

QNetworkReply* watch(QNetworkReply* reply, const Limits& limits)
{
    if (Watcher* watcher = watcherOf(reply)) {
        limitStall(reply, watcher, limits.stallMs);
        return reply;
    }
    auto* watcher = new Watcher(reply, limits);
    reply->setReadBufferSize(kReadBufferBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watcher, [reply, watcher] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > watcher->limits.maxBytes)
            cutOff(reply, watcher, Cut::Size, u"回复超过上限，已中止:"_s, announced);
        else if (known && announced > 0)
            watcher->body.reserve(announced);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, watcher, [reply, watcher] { take(reply, watcher); });
    const int forTest = g_deadlineForTestMs.load();
    const int deadlineMs = forTest > 0 ? forTest : limits.deadlineMs;
    if (deadlineMs > 0) {
        auto* deadline = new QTimer(watcher);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, watcher, [reply, watcher] {
            if (!reply->isFinished())
                cutOff(reply, watcher, Cut::Time, u"回复超时，已中止:"_s, watcher->body.size());
        });
        deadline->start(deadlineMs);
    }
    limitStall(reply, watcher, limits.stallMs);
    return reply;
}

bool wasCut(const QNetworkReply* reply)
{
    const Watcher* watcher = watcherOf(reply);
    return watcher && watcher->cut;
}

Cut cutOf(const QNetworkReply* reply)
{
    const Watcher* watcher = watcherOf(reply);
    return watcher ? watcher->why : Cut::None;
}

QByteArray bodyOf(QNetworkReply* reply)
{
    Watcher* watcher = watcherOf(reply);
    if (!watcher)
        return reply->readAll();
    take(reply, watcher);
    return watcher->cut ? QByteArray() : watcher->body;
}

bool setDeadlineForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_deadlineForTestMs = ms > 0 ? ms : 0;
    return true;
}

bool setStallLimitForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_stallForTestMs = ms > 0 ? ms : 0;
    return true;
}

qint64 peakTakenForTest()
{
    return g_peakTaken.load();
}

void resetPeakForTest()
{
    g_peakTaken = 0;
}

} // namespace boundedreply
