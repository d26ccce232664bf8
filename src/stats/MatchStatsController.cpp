#include "MatchStatsController.h"

MatchStatsController::MatchStatsController(GameSession* session, const QString& hubBaseUrl, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hubBaseUrl(hubBaseUrl)
{
}
