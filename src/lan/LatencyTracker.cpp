#include "LatencyTracker.h"

LatencyTracker::LatencyTracker(
    const QString& hubBaseUrl, const QString& corePath, const QString& cliPath, int mainRpcPort, QObject* parent)
    : QObject(parent)
    , m_hubBaseUrl(hubBaseUrl)
    , m_corePath(corePath)
    , m_cliPath(cliPath)
    , m_mainRpcPort(mainRpcPort)
{
}

void LatencyTracker::setBearerToken(const QString& token)
{
    m_token = token;
}

void LatencyTracker::shutdown()
{
    m_shutDown = true;
}

// Least form until the probes land: only the list order and the own session
// are known; nothing is measured.
void LatencyTracker::onDataset(const QList<SessionSummary>& sessions)
{
    m_order.clear();
    for (int i = 0; i < sessions.size(); ++i) {
        if (!m_order.contains(sessions.at(i).sessionId))
            m_order.insert(sessions.at(i).sessionId, i);
    }
}

int LatencyTracker::latencyRole(const QString& sessionId) const
{
    return !m_localSession.isEmpty() && sessionId == m_localSession ? -2 : -1;
}

LatencyTracker::SortKey LatencyTracker::sortKey(const QString& sessionId) const
{
    SortKey key;
    if (!m_localSession.isEmpty() && sessionId == m_localSession)
        key.tier = 0;
    key.order = m_order.value(sessionId, 1073741824);
    return key;
}

void LatencyTracker::setLocalSession(const QString& sessionId)
{
    m_localSession = sessionId;
}

void LatencyTracker::pollMainRoute(const QString&) { }

void LatencyTracker::dropMainRoute() { }

void LatencyTracker::resetDormant() { }
