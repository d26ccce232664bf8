// The stand-in relay: keeps the members of each network name and hands out
// virtual addresses from 127.0.1.1 upwards. Usage: easytier-relay <ip> <port>;
// prints "ready <port>" once it listens.
#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

struct Member {
    QString network;
    QString hostname;
    QString ipv4;
    QJsonValue latency;
};

QMap<QTcpSocket*, Member> members;
QMap<QString, QString> secrets; // network -> secret of its first member

QString freeAddress(const QString& wanted)
{
    QSet<QString> used;
    for (const Member& m : std::as_const(members))
        used << m.ipv4;
    if (wanted.startsWith(u"127.0.1."_s) && !used.contains(wanted))
        return wanted;
    for (int i = 1; i < 255; ++i) {
        const QString a = u"127.0.1.%1"_s.arg(i);
        if (!used.contains(a))
            return a;
    }
    return QString();
}

void announce(const QString& network)
{
    QJsonArray list;
    for (const Member& m : std::as_const(members))
        if (m.network == network)
            list << QJsonObject { { u"hostname"_s, m.hostname }, { u"ipv4"_s, m.ipv4 }, { u"latency"_s, m.latency } };
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        if (it->network == network)
            it.key()->write(fakemesh::line({ { u"members"_s, list } }));
}

void hello(QTcpSocket* s, const QJsonObject& h)
{
    const QString network = h.value(u"network"_s).toString();
    const QString secret = h.value(u"secret"_s).toString();
    bool known = false;
    for (const Member& m : std::as_const(members))
        known = known || m.network == network;
    if (known && secrets.value(network) != secret) {
        s->write(fakemesh::line({ { u"refused"_s, u"wrong secret"_s } }));
        s->disconnectFromHost();
        return;
    }
    secrets.insert(network, secret);
    const Member m { network, h.value(u"hostname"_s).toString(), freeAddress(h.value(u"ipv4"_s).toString()),
        h.value(u"latency"_s) };
    members.insert(s, m);
    s->write(fakemesh::line({ { u"assigned"_s, m.ipv4 } }));
    announce(network);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTcpServer server;
    if (!server.listen(QHostAddress(args.value(1, u"127.0.0.16"_s)), quint16(args.value(2, u"0"_s).toUInt()))) {
        QTextStream(stderr) << "cannot listen: " << server.errorString() << Qt::endl;
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                while (s->canReadLine()) {
                    const QJsonObject o = QJsonDocument::fromJson(s->readLine()).object();
                    if (o.contains(u"hello"_s) && !members.contains(s))
                        hello(s, o.value(u"hello"_s).toObject());
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [s] {
                const QString network = members.take(s).network;
                if (!network.isEmpty())
                    announce(network);
                s->deleteLater();
            });
        }
    });
    QTextStream(stdout) << "ready " << server.serverPort() << Qt::endl;
    return app.exec();
}
