// The stand-in relay, as a public shared node serves EasyTier networks: it
// keeps the members of each network name in the order they joined, refuses
// a member whose secret differs from the network's, and tells every member
// of a network who is in it and at which address whenever that changes. It
// hands out no addresses: each node picks its own. Usage: easytier-relay
// <ip> <port>; prints "ready <port>" once it listens.
#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

struct Member {
    QTcpSocket* socket;
    QString network;
    QJsonObject info; // id, hostname, ipv4, dhcp, latency
};

QList<Member> members;
QMap<QString, QString> secrets; // network -> secret of its first member

Member* find(QTcpSocket* s)
{
    for (Member& m : members)
        if (m.socket == s)
            return &m;
    return nullptr;
}

void announce(const QString& network)
{
    QJsonArray list;
    for (const Member& m : std::as_const(members))
        if (m.network == network)
            list << m.info;
    for (const Member& m : std::as_const(members))
        if (m.network == network)
            m.socket->write(fakemesh::line({ { u"members"_s, list } }));
}

void hello(QTcpSocket* s, const QJsonObject& h)
{
    const QString network = h.value(u"network"_s).toString();
    const QString secret = h.value(u"secret"_s).toString();
    const bool known
        = std::any_of(members.cbegin(), members.cend(), [&](const Member& m) { return m.network == network; });
    if (known && secrets.value(network) != secret) {
        s->write(fakemesh::line({ { u"refused"_s, u"wrong secret"_s } }));
        s->disconnectFromHost();
        return;
    }
    secrets.insert(network, secret);
    QJsonObject info;
    for (const QString& key : { u"id"_s, u"hostname"_s, u"ipv4"_s, u"dhcp"_s, u"latency"_s })
        info.insert(key, h.value(key));
    members << Member { s, network, info };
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
                    Member* m = find(s);
                    if (o.contains(u"hello"_s) && !m) {
                        hello(s, o.value(u"hello"_s).toObject());
                    } else if (o.contains(u"ipv4"_s) && m) {
                        m->info.insert(u"ipv4"_s, o.value(u"ipv4"_s));
                        announce(m->network);
                    }
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [s] {
                if (const Member* m = find(s)) {
                    const QString network = m->network;
                    members.removeIf([s](const Member& x) { return x.socket == s; });
                    announce(network);
                }
                s->deleteLater();
            });
        }
    });
    QTextStream(stdout) << "ready " << server.serverPort() << Qt::endl;
    return app.exec();
}
