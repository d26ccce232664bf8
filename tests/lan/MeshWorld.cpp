#include "MeshWorld.h"

#include <QTcpServer>

using namespace Qt::StringLiterals;

MeshWorld::MeshWorld()
{
    m_relay.start(QStringLiteral(EASYTIER_FAKES "/easytier-relay"), { u"127.0.0.16"_s, u"0"_s });
    if (!m_relay.waitForStarted(10000))
        return;
    while (!m_relay.canReadLine() && m_relay.waitForReadyRead(10000)) { }
    const QByteArray line = m_relay.readLine().trimmed();
    if (line.startsWith("ready "))
        m_port = quint16(line.mid(6).toUInt());
}

MeshWorld::~MeshWorld()
{
    m_relay.kill();
    m_relay.waitForFinished(5000);
}

QString MeshWorld::relayUrl() const
{
    return u"tcp://127.0.0.16:%1"_s.arg(m_port);
}

QString MeshWorld::corePath()
{
    return QStringLiteral(EASYTIER_FAKES "/easytier-core");
}

QString MeshWorld::cliPath()
{
    return QStringLiteral(EASYTIER_FAKES "/easytier-cli");
}

quint16 MeshWorld::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(u"127.0.0.1"_s), 0);
    return probe.serverPort();
}

AppConfig MeshWorld::sessionConfig(const QString& hubBase) const
{
    AppConfig config;
    config.hubBaseUrl = hubBase;
    config.easyTierPath = corePath();
    config.easyTierCliPath = cliPath();
    config.relayUrl = relayUrl();
    config.heartbeatSeconds = 15;
    config.defaultRpcBasePort = freePort();
    return config;
}
