#include "MatchStatsController.h"

MatchStatsController::MatchStatsController(GameSession* session, const QString& hubBaseUrl, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hubBaseUrl(hubBaseUrl)
{
}

// Least forms until the log collector lands: no match is followed.
void MatchStatsController::onMatchStarting() { }
void MatchStatsController::injectLogAddress(QStringList*) const { }
void MatchStatsController::onMatchAborted() { }
void MatchStatsController::onLeavingSession() { }
