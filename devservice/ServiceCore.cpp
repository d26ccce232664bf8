#include "ServiceCore.h"

#include "HttpServer.h"

ServiceCore::ServiceCore(const QString& keyDir, const QString& stateDir)
    : m_values(ServiceValues::defaults())
    , m_keyDir(keyDir)
    , m_stateDir(stateDir)
{
}

bool ServiceCore::tlsConfiguration(QSslConfiguration* configuration, QString* error)
{
    if (!m_tlsLoaded) {
        if (!HttpServer::loadDevTls(m_keyDir, &m_tls, error))
            return false;
        m_tlsLoaded = true;
    }
    *configuration = m_tls;
    return true;
}

void ServiceCore::reset()
{
    m_knobs.clear();
    m_log.clear();
    m_values = ServiceValues::defaults();
}
