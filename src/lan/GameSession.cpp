#include "GameSession.h"

#include "SessionClient.h"

using namespace Qt::StringLiterals;

GameSession::GameSession(const AppConfig& config, const QString& machineId, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_machineId(machineId)
    , m_client(new SessionClient(config.hubBaseUrl, this))
{
}

void GameSession::leave(bool notifyServer, const QString& message)
{
    Q_UNUSED(notifyServer);
    m_host = false;
    m_lost = false;
    m_state = Idle;
    emit stateChanged(m_state, message.isEmpty() ? u"已离开主局"_s : message);
}
