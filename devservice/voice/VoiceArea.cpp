#include "VoiceArea.h"

#include "ServiceCore.h"
#include "VoiceRoomServer.h"

#include <QRandomGenerator>

namespace {

VoiceRoomServer* g_server = nullptr;

} // namespace

QByteArray VoiceArea::serviceTicketKey()
{
    static const QByteArray key = [] {
        QByteArray k(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(k.data()), 8);
        return k;
    }();
    return key;
}

VoiceRoomServer* VoiceArea::serviceServer()
{
    return g_server;
}

VoiceArea::VoiceArea(ServiceCore& core, QObject* parent)
    : DevArea(core, parent)
    , m_server(new VoiceRoomServer(this))
{
    m_server->setTicketKey(serviceTicketKey());
    m_server->setGmeKeys([&core] {
        return VoiceRoomServer::GmeKeys { core.values().gmeAppId, core.values().gmeAuthKey };
    });
    // What members send shows in the request log as the other areas' requests do.
    connect(m_server, &VoiceRoomServer::received, this, [this](QJsonObject record) {
        record.insert(QStringLiteral("area"), name());
        this->core().log().append(name(), record);
    });
    g_server = m_server;
}

VoiceArea::~VoiceArea()
{
    if (g_server == m_server)
        g_server = nullptr;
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
