#include "GatewayArea.h"

#include "EgressProbeServer.h"
#include "GameRelayTarget.h"
#include "GatewayPresenceArea.h"
#include "RequestLog.h"
#include "ServiceCore.h"

#include <QDateTime>
#include <QStringList>

namespace {

// Enough for any test; an endless heartbeat loop must not grow without bound.
constexpr qsizetype kMaxRecords = 5000;

} // namespace

QJsonObject GatewayConnection::toJson(const QString& gateway) const
{
    QJsonObject o {
        { QStringLiteral("id"), id },
        { QStringLiteral("gateway"), gateway },
        { QStringLiteral("route"), route },
        { QStringLiteral("peer"), peer },
        { QStringLiteral("client_id"), clientId },
        { QStringLiteral("declared_route"), declaredRoute },
        { QStringLiteral("bytes_in"), bytesIn },
        { QStringLiteral("bytes_out"), bytesOut },
        { QStringLiteral("bulk_bytes"), bulkBytes },
        { QStringLiteral("final_sent"), finalSent },
        { QStringLiteral("quit_sent"), quitSent },
        { QStringLiteral("open"), open },
        { QStringLiteral("error"), error },
        { QStringLiteral("opened_ms"), openedMs },
        { QStringLiteral("closed_ms"), closedMs },
    };
    o.insert(QStringLiteral("checksum_ok"), checksumOk < 0 ? QJsonValue() : QJsonValue(checksumOk == 1));
    return o;
}

GatewayArea::GatewayArea(ServiceCore& core, const QString& name, const QString& host, QObject* parent)
    : DevArea(core, parent)
    , m_name(name)
    , m_host(host)
{
}

GatewayArea* GatewayArea::create(ServiceCore& core, const char* name)
{
    const QStringList candidates
        = QStringLiteral(KESTAL_DEV_GATEWAY_CANDIDATES).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString n = QLatin1String(name);
    QString host = QStringLiteral(KESTAL_DEV_PRIVATE_GATEWAY);
    if (n == QLatin1String("gateway-a"))
        host = candidates.value(0);
    else if (n == QLatin1String("gateway-b"))
        host = candidates.value(1);
    return new GatewayArea(core, n, host);
}

GatewayArea::~GatewayArea()
{
    closeListeners();
}

QString GatewayArea::defaultAddress() const
{
    return m_host + QLatin1Char(':') + QString::number(kPresencePort);
}

bool GatewayArea::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_address = address;
    m_presencePort = port;
    const bool fixed = port != 0;
    m_probePort = fixed ? kProbePort : 0;
    m_logonPort = fixed ? kLogonPort : 0;
    m_worldPort = fixed ? kWorldPort : 0;
    return openListeners(error);
}

QString GatewayArea::boundAddress() const
{
    return m_address.toString() + QLatin1Char(':') + QString::number(m_presencePort);
}

bool GatewayArea::openListeners(QString* error)
{
    closeListeners();
    m_presence = new GatewayPresenceArea(core(), *this, this);
    m_probe = new EgressProbeServer(*this, this);
    m_logon = new GameRelayTarget(*this, GameRelayTarget::Route::Logon, this);
    m_world = new GameRelayTarget(*this, GameRelayTarget::Route::World, this);
    QString problem;
    const bool ok = m_presence->listen(m_address, m_presencePort, &problem)
        && m_probe->listen(m_address, m_probePort, &problem) && m_logon->listen(m_address, m_logonPort, &problem)
        && m_world->listen(m_address, m_worldPort, &problem);
    if (!ok) {
        closeListeners();
        if (error)
            *error = problem;
        return false;
    }
    // Ephemeral ports stay the same across a close and reopen.
    m_presencePort = quint16(m_presence->boundAddress().section(QLatin1Char(':'), -1).toUInt());
    m_probePort = m_probe->port();
    m_logonPort = m_logon->port();
    m_worldPort = m_world->port();
    return true;
}

void GatewayArea::closeListeners()
{
    // The relay targets first, so their records say why their connections ended.
    for (GameRelayTarget* target : { m_logon, m_world }) {
        if (target)
            target->close();
    }
    if (m_probe)
        m_probe->close();
    delete m_presence;
    delete m_probe;
    delete m_logon;
    delete m_world;
    m_presence = nullptr;
    m_probe = nullptr;
    m_logon = nullptr;
    m_world = nullptr;
}

QList<QByteArray> GatewayArea::acceptedHmacKeys() const
{
    return core().values().acceptedHmacKeys();
}

void GatewayArea::recordPresence(const QJsonObject& presence)
{
    if (m_presences.size() >= kMaxRecords)
        m_presences.removeFirst();
    m_presences.append(presence);
}

void GatewayArea::recordProbe(const QString& peer)
{
    core().log().append(m_name,
        QJsonObject { { QStringLiteral("area"), m_name }, { QStringLiteral("kind"), QStringLiteral("probe") },
            { QStringLiteral("peer"), peer }, { QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch() },
            { QStringLiteral("hang"), m_settings.hang } });
}

int GatewayArea::openConnection(const QString& route, const QString& peer)
{
    Connection c;
    c.id = int(m_connections.size());
    c.route = route;
    c.peer = peer;
    c.openedMs = QDateTime::currentMSecsSinceEpoch();
    m_connections.append(c);
    return c.id;
}

QJsonObject GatewayArea::state() const
{
    QJsonObject s = m_settings.toJson();
    s.insert(QStringLiteral("name"), m_name);
    s.insert(QStringLiteral("address"), m_address.toString());
    s.insert(QStringLiteral("ports"),
        QJsonObject { { QStringLiteral("presence"), m_presencePort }, { QStringLiteral("probe"), m_probePort },
            { QStringLiteral("logon"), m_logonPort }, { QStringLiteral("world"), m_worldPort } });
    s.insert(QStringLiteral("presences"), m_presences);
    QJsonArray connections;
    for (const Connection& c : m_connections)
        connections.append(c.toJson(m_name));
    s.insert(QStringLiteral("connections"), connections);
    return s;
}

QString GatewayArea::setState(const QJsonObject& patch)
{
    const bool wasListening = m_settings.listening;
    const QString error = m_settings.apply(patch);
    if (!error.isEmpty())
        return error;
    if (wasListening && !m_settings.listening)
        closeListeners();
    if (!wasListening && m_settings.listening) {
        QString problem;
        if (!openListeners(&problem)) {
            m_settings.listening = false;
            return QStringLiteral("cannot listen again: ") + problem;
        }
    }
    if (patch.value(QStringLiteral("quit")).toBool() && m_world)
        m_world->quitAll();
    return {};
}

void GatewayArea::reset()
{
    // Cuts every open connection, so no session points at a cleared record.
    closeListeners();
    m_settings = GatewaySettings();
    m_verifier.forgetNonces();
    m_presences = {};
    m_connections.clear();
    if (!m_address.isNull())
        openListeners(nullptr);
}
