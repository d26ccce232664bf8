#include "VoiceArea.h"

#include "VoiceRoomServer.h"

VoiceArea::VoiceArea(ServiceCore& core, QObject* parent)
    : DevArea(core, parent)
    , m_server(new VoiceRoomServer(this))
{
}

bool VoiceArea::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (m_server->listen(address, port))
        return true;
    if (error)
        *error = QStringLiteral("voice: cannot listen on %1:%2").arg(address.toString()).arg(port);
    return false;
}

QString VoiceArea::boundAddress() const
{
    return QStringLiteral("%1:%2").arg(m_server->address().toString()).arg(m_server->port());
}

QJsonObject VoiceArea::state() const
{
    return m_server->state();
}

QString VoiceArea::setState(const QJsonObject& patch)
{
    return m_server->knob(patch);
}

void VoiceArea::reset()
{
    m_server->reset();
}
