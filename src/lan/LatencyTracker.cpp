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
