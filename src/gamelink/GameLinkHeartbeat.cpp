// The gateway heartbeat and failover: a thread that refreshes the player's
// presence at the served gateway, watches its health and moves the relay to
// a clearly faster gateway when it stays unhealthy.
#include "GameLink.h"

#include "base/AppClosing.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/HandOver.h"
#include "gamelink/GameReporter.h"
#include "gamelink/GateDirect.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCycleMs = 30000;
constexpr int kBadPeriodMs = 30000;
constexpr int kFailoverGapMs = 60000;
// A stop takes effect within one slice of the wait.
constexpr int kHeartbeatSliceMs = 500;
constexpr int kMeasureLimitMs = 2000;
constexpr int kHealthyMaxMs = 300;
constexpr int kCandidateMaxMs = 1999;
constexpr int kClearlyFasterMs = 50;
constexpr int kPresenceSeconds = 6;
// One failover attempt may measure many hosts (2 s each at worst) and try
// several presences: it gives up once the time the enter sequence allows for
// a whole gateway choice has gone, so a long host list cannot hold the
// heartbeat for good.
constexpr int kFailoverBudgetMs = 30000;

std::atomic_int g_failoverBudgetMs { kFailoverBudgetMs };

// Whether a failover attempt may go on: within its budget, the heartbeat not
// stopped and the application not quitting.
using GoOn = std::function<bool()>;

using MeasuredHost = GateDirect::MeasuredHost;

// The connect time to the gateway's presence port, or -1 when unreachable.
int measure(const QString& host)
{
    const int ms = GateDirect::instance()->measureConnect(host, kMeasureLimitMs);
    return ms < 0 ? -1 : std::max(1, ms);
}

// The hosts of the list, other than the served one, that connect and are
// clearly faster than it (any that connects when it did not), fastest first.
QList<MeasuredHost> candidatesOf(const QStringList& hosts, const QString& served, int cur, const GoOn& goOn)
{
    QList<MeasuredHost> found;
    for (const QString& h : hosts) {
        if (!goOn())
            break;
        if (h == served)
            continue;
        const int ms = measure(h);
        if (ms < 1 || ms > kCandidateMaxMs)
            continue;
        if (cur < 1 || ms < cur - kClearlyFasterMs)
            found.append({ h, ms });
    }
    std::stable_sort(
        found.begin(), found.end(), [](const MeasuredHost& a, const MeasuredHost& b) { return a.rttMs < b.rttMs; });
    return found;
}

// The first candidate that accepts the player's presence, or empty.
QString firstAccepting(const QList<MeasuredHost>& found, const GoOn& goOn)
{
    for (const MeasuredHost& hc : found) {
        if (!goOn())
            break;
        if (GateDirect::instance()->ensurePresence(hc.host, kPresenceSeconds))
            return hc.host;
    }
    return {};
}

} // namespace

bool GameLink::setFailoverBudgetForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_failoverBudgetMs.store(ms > 0 ? ms : kFailoverBudgetMs);
    return true;
}

void GameLink::startHeartbeat()
{
    if (AppClosing::underway() || hbRunning.exchange(true))
        return;
    badSinceMs = 0;
    lastFailoverMs = 0;
    hbThreads.fetch_add(1);
    QThread* thread = QThread::create([this] {
        heartbeatLoop();
        hbThreads.fetch_sub(1);
    });
    thread->setObjectName(u"gamelink-hb"_s);
    // The enter worker that starts it runs no event loop: the deferred
    // deletion has to happen on the GUI thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void GameLink::stopHeartbeat()
{
    hbRunning.exchange(false);
}

void GameLink::heartbeatLoop()
{
    GateDirect* gate = GateDirect::instance();
    const qint64 cycleMs = Clock::interval(kCycleMs);
    const qint64 badPeriodMs = Clock::interval(kBadPeriodMs);
    const qint64 failoverGapMs = Clock::interval(kFailoverGapMs);

    QElapsedTimer cycle;
    cycle.start();
    for (;;) {
        for (;;) {
            if (!hbRunning.load())
                return;
            const qint64 left = cycleMs - cycle.elapsed();
            if (left <= 0)
                break;
            QThread::msleep(std::min<qint64>(left, kHeartbeatSliceMs));
        }
        cycle.restart();

        // Read under the gateway lock, not through the GUI thread: a busy
        // window must not hold the heartbeat back either.
        const QString host = heartbeatHost();
        if (host.isEmpty())
            continue;

        int status = 0;
        QByteArray body;
        const bool ok = gate->heartbeatOnce(host, nullptr, &status, &body);
        if (status == 426 || status == 403) {
            hbRunning.store(false);
            GameReporter* reporter = GameReporter::instance();
            handover::post(reporter, [reporter, status, body] { reporter->handlePresenceStatus(status, body); });
            return;
        }

        int cur = measure(host);
        if (ok && cur >= 1 && cur <= kHealthyMaxMs) {
            badSinceMs = 0;
            continue;
        }
        const qint64 now = Clock::nowMSecs();
        if (badSinceMs == 0) {
            badSinceMs = now;
            continue;
        }
        if (now - badSinceMs < badPeriodMs)
            continue;
        if (lastFailoverMs != 0 && now - lastFailoverMs < failoverGapMs)
            continue;
        lastFailoverMs = now;
        QElapsedTimer attempt;
        attempt.start();
        const int budgetMs = g_failoverBudgetMs.load();
        const GoOn goOn = [this, &attempt, budgetMs] {
            return hbRunning.load() && !GateDirect::waitsAborted() && attempt.elapsed() < budgetMs;
        };

        if (cur < 1)
            cur = measure(host);
        QStringList hosts = upstreamOrder();
        QList<MeasuredHost> found = candidatesOf(hosts, host, cur, goOn);
        if (found.isEmpty())
            continue;
        QString winner = firstAccepting(found, goOn);
        if (winner.isEmpty()) {
            if (!goOn())
                continue;
            gate->rediscover();
            const QStringList fresh = gate->candidates();
            QSet<QString> known(hosts.cbegin(), hosts.cend());
            bool extended = false;
            for (const QString& h : std::as_const(fresh)) {
                if (h != host && !known.contains(h)) {
                    hosts.append(h);
                    known.insert(h);
                    extended = true;
                }
            }
            if (extended)
                winner = firstAccepting(candidatesOf(hosts, host, cur, goOn), goOn);
            if (winner.isEmpty())
                continue;
        }
        failoverTo(winner);
        badSinceMs = 0;
    }
}

void GameLink::failoverTo(const QString& winner)
{
    {
        std::lock_guard lock(gateMutex);
        upstreamHost = winner;
        hbHost = winner;
        if (!upstreams.contains(winner))
            upstreams.prepend(winner);
    }
    GateDirect::instance()->reset();
    qDebug().noquote() << "[GameLink] failover 热切 ->" << winner;
}
