#include "MeshWorld.h"

#include <QFile>
#include <QRandomGenerator>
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

quint16 MeshWorld::freePort(int count)
{
    // Ports below the system's ephemeral range: one from inside it (what a
    // listen on port 0 hands out) can be taken at any moment as the local end
    // of an outgoing connection, by this test or one running beside it, and
    // the node that wants it later fails to bind its RPC portal.
    int below = 32768;
    QFile range(u"/proc/sys/net/ipv4/ip_local_port_range"_s);
    if (range.open(QIODevice::ReadOnly))
        below = QByteArray(range.readAll()).simplified().split(' ').value(0).toInt();
    // Above the launcher's default RPC ports (15901 on), which some tests use as they are.
    constexpr int kLowest = 16000;
    if (below - kLowest > 1000 + count) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            const int base = kLowest + int(QRandomGenerator::global()->bounded(below - kLowest - count));
            bool free = true;
            for (int i = 0; i < count && free; ++i) {
                QTcpServer probe;
                free = probe.listen(QHostAddress(u"127.0.0.1"_s), quint16(base + i));
            }
            if (free)
                return quint16(base);
        }
    }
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
    config.defaultRpcBasePort = freePort(kPortsPerLauncher);
    return config;
}
