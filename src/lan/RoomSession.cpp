#include "RoomSession.h"

#include "hub/HubClient.h"

using namespace Qt::StringLiterals;

RoomSession::RoomSession(const AppConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_hub(new HubClient(config.hubBaseUrl, this))
{
}

void RoomSession::leave()
{
    if (m_state == Idle)
        return;
    m_state = Idle;
    emit stateChanged(m_state, u"已离开私域网"_s);
}
