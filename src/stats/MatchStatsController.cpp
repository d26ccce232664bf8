#include "MatchStatsController.h"

#include "base/Clock.h"
#include "hub/StatsUploader.h"
#include "stats/MatchLogCollector.h"
#include "stats/MatchReporter.h"

#include <QTimer>

namespace {

constexpr int kDrainDelayMs = 30000;

} // namespace

MatchStatsController::MatchStatsController(GameSession* session_, const QString& hubBaseUrl, QObject* parent)
    : QObject(parent)
    , session(session_)
    , uploader(new StatsUploader(hubBaseUrl, this))
    , m_collector(new MatchLogCollector(this))
    , m_reporter(new MatchReporter(session_, uploader, this))
{
    connect(m_collector, &MatchLogCollector::eventReceived, this, &MatchStatsController::onEvent);
    connect(m_collector, &MatchLogCollector::ended, m_reporter, &MatchReporter::onCollectorEnded);
    connect(m_reporter, &MatchReporter::reported, this, &MatchStatsController::matchReported);
    // Reports of an earlier run go out once the start-up traffic has settled.
    QTimer::singleShot(Clock::interval(kDrainDelayMs), m_reporter, &MatchReporter::drainOutbox);
}

void MatchStatsController::onEvent(const MatchEvent& event)
{
    // Some mods write an "Intermission" trigger; Counter-Strike itself ends
    // a map with the team scores, which the reporter takes in first.
    if (event.type == MatchEvent::Intermission) {
        m_reporter->onIntermissionSeen();
        return;
    }
    m_reporter->ingestEvent(event);
    if (endDetector.endsMap(event))
        m_reporter->onIntermissionSeen();
}

void MatchStatsController::onMatchStarting()
{
    QStringList args;
    if (!m_collector->start(&args))
        return;
    // A collector still listening from the last match hands out no new
    // arguments; its port is still the right one, so keep the old list or
    // the next launch would carry no log address at all.
    if (!args.isEmpty())
        logAddressArgs = args;
    m_reporter->beginMatch();
}

void MatchStatsController::injectLogAddress(QStringList* args) const
{
    if (args && !logAddressArgs.isEmpty())
        args->append(logAddressArgs);
}

void MatchStatsController::onMatchAborted()
{
    m_collector->stop(QStringLiteral("aborted"));
}

void MatchStatsController::onLeavingSession()
{
    if (m_reporter->hasActiveMatch() && !m_reporter->isReported())
        m_reporter->report(false);
}
