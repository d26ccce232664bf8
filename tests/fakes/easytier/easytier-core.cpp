// The stand-in EasyTier node. It reads the options the launcher passes,
// prints its effective configuration (secret included, as a node may) and a
// few log lines, opens its RPC portal on 127.0.0.1, joins the relay named by
// "-p", listens on the virtual address it is given, and runs until it is
// ended. See MeshProtocol.h for its knobs.
#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

struct Options {
    QString networkName, networkSecret, relay, hostname, devName, ipv4, portal;
    bool dhcp = false, broadcastRelay = false, noListener = false;
    QStringList tcpWhitelist, portalWhitelist;
};

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

bool parse(const QStringList& args, Options* o, QString* error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        auto value = [&](const QString& prefix) { return a.mid(prefix.size()); };
        auto list = [&](QStringList* into) {
            while (i + 1 < args.size() && !args[i + 1].startsWith(u'-'))
                *into << args[++i];
        };
        if (a.startsWith(u"--network-name="_s))
            o->networkName = value(u"--network-name="_s);
        else if (a.startsWith(u"--network-secret="_s))
            o->networkSecret = value(u"--network-secret="_s);
        else if (a == u"-p"_s && i + 1 < args.size())
            o->relay = args[++i];
        else if (a.startsWith(u"--hostname="_s))
            o->hostname = value(u"--hostname="_s);
        else if (a.startsWith(u"--rpc-portal="_s))
            o->portal = value(u"--rpc-portal="_s);
        else if (a.startsWith(u"--dev-name="_s))
            o->devName = value(u"--dev-name="_s);
        else if (a.startsWith(u"--ipv4="_s))
            o->ipv4 = value(u"--ipv4="_s);
        else if (a == u"--dhcp"_s)
            o->dhcp = true;
        else if (a == u"--enable-udp-broadcast-relay"_s)
            o->broadcastRelay = true;
        else if (a == u"--no-listener"_s)
            o->noListener = true;
        else if (a.startsWith(u"--instance-name="_s) || a == u"--no-tun"_s)
            continue; // one node per process here, and no network device anyway
        else if (a == u"--tcp-whitelist"_s)
            list(&o->tcpWhitelist);
        else if (a == u"--rpc-portal-whitelist"_s)
            list(&o->portalWhitelist);
        else {
            *error = u"unexpected argument '%1'"_s.arg(a);
            return false;
        }
    }
    if (o->networkName.isEmpty() || o->relay.isEmpty() || o->portal.isEmpty()) {
        *error = u"network name, peer and rpc portal are required"_s;
        return false;
    }
    if (o->dhcp == !o->ipv4.isEmpty()) {
        *error = u"exactly one of --ipv4 and --dhcp"_s;
        return false;
    }
    return true;
}

// The latency other nodes see to this one: FAKE_EASYTIER_LATENCY, or 1 ms.
QJsonValue latency()
{
    bool ok = false;
    const double value = qEnvironmentVariable(fakemesh::kLatency).toDouble(&ok);
    return ok ? QJsonValue(value) : QJsonValue(1);
}

class Node : public QObject {
public:
    explicit Node(const Options& o)
        : opt(o)
    {
        connect(&relay, &QTcpSocket::readyRead, this, [this] { readRelay(); });
        connect(&relay, &QTcpSocket::connected, this, [this] {
            out() << "INFO connected to peer " << opt.relay << Qt::endl;
            relay.write(fakemesh::line({ { u"hello"_s,
                QJsonObject { { u"network"_s, opt.networkName }, { u"secret"_s, opt.networkSecret },
                    { u"hostname"_s, opt.hostname }, { u"ipv4"_s, opt.ipv4 }, { u"latency"_s, latency() } } } }));
        });
        connect(&relay, &QTcpSocket::disconnected, this, [this] {
            out() << "WARN peer connection lost, retrying" << Qt::endl;
            members = QJsonArray();
            QTimer::singleShot(500, this, [this] { connectRelay(); });
        });
        connect(&relay, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (relay.state() == QAbstractSocket::UnconnectedState)
                QTimer::singleShot(500, this, [this] { connectRelay(); });
        });
        connect(&portal, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = portal.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (s->canReadLine() && s->readLine().trimmed() == "route") {
                        s->write(fakemesh::line({ { u"routes"_s, routes() } }));
                        s->disconnectFromHost();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    bool openPortal(bool enabled)
    {
        const QString host = opt.portal.section(u':', 0, 0);
        const quint16 port = quint16(opt.portal.section(u':', 1).toUInt());
        if (!enabled)
            return true;
        if (!portal.listen(QHostAddress(host), port)) {
            out() << "ERROR rpc portal " << opt.portal << " bind failed: " << portal.errorString() << Qt::endl;
            return false;
        }
        out() << "INFO rpc portal listening on " << opt.portal << Qt::endl;
        return true;
    }

    void connectRelay()
    {
        if (relay.state() != QAbstractSocket::UnconnectedState)
            return;
        const QUrl url(opt.relay);
        relay.connectToHost(url.host(), quint16(url.port(11010)));
    }

private:
    void readRelay()
    {
        while (relay.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(relay.readLine()).object();
            if (o.contains(u"assigned"_s)) {
                address = o.value(u"assigned"_s).toString();
                out() << "INFO virtual ipv4 " << address << "/24 on "
                      << (opt.devName.isEmpty() ? u"tun0"_s : opt.devName) << Qt::endl;
                // Reachable at its virtual address, as a node on a real network is.
                virtualListener.close();
                virtualListener.listen(QHostAddress(address), 11010);
            } else if (o.contains(u"refused"_s)) {
                out() << "ERROR relay refused: " << o.value(u"refused"_s).toString() << Qt::endl;
            } else if (o.contains(u"members"_s)) {
                members = o.value(u"members"_s).toArray();
                out() << "INFO peers changed, " << members.size() << " members" << Qt::endl;
            }
        }
    }

    QJsonArray routes() const
    {
        QJsonArray list { QJsonObject {
            { u"hostname"_s, opt.hostname }, { u"ipv4"_s, address }, { u"local"_s, true } } };
        for (const QJsonValue& v : members) {
            const QJsonObject m = v.toObject();
            if (m.value(u"ipv4"_s).toString() != address || address.isEmpty())
                list << QJsonObject { { u"hostname"_s, m.value(u"hostname"_s) }, { u"ipv4"_s, m.value(u"ipv4"_s) },
                    { u"local"_s, false }, { u"latency"_s, m.value(u"latency"_s) } };
        }
        return list;
    }

    Options opt;
    QTcpSocket relay;
    QTcpServer portal;
    QTcpServer virtualListener;
    QString address;
    QJsonArray members;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = qEnvironmentVariable(fakemesh::kCoreMode);
    Options opt;
    QString error;
    if (!parse(app.arguments(), &opt, &error)) {
        QTextStream(stderr) << "error: " << error << Qt::endl;
        return 2;
    }
    if (mode == u"ignore-stop"_s)
        std::signal(SIGTERM, SIG_IGN);

    // The effective configuration, as a node prints it at start-up.
    out() << "INFO starting easytier-core with config:\n"
          << "[network_identity]\nnetwork_name = \"" << opt.networkName << "\"\nnetwork_secret = \""
          << opt.networkSecret << "\"\n[[peer]]\nuri = \"" << opt.relay << "\"\nhostname = \"" << opt.hostname
          << "\"\nrpc_portal = \"" << opt.portal << "\"\ndhcp = " << (opt.dhcp ? "true" : "false") << "\nipv4 = \""
          << opt.ipv4 << "\"\ntcp_whitelist = [\"" << opt.tcpWhitelist.join(u"\", \""_s)
          << "\"]\nenable_udp_broadcast_relay = " << (opt.broadcastRelay ? "true" : "false") << Qt::endl;
    // The same secret once more on standard error, as a warning line would carry it.
    QTextStream(stderr) << "WARN secret " << opt.networkSecret << " is short" << Qt::endl;

    Node node(opt);
    if (!node.openPortal(mode != u"no-portal"_s))
        return 1;
    node.connectRelay();
    if (mode.startsWith(u"exit:"_s)) {
        const int code = mode.section(u':', 1, 1).toInt();
        QTimer::singleShot(mode.section(u':', 2, 2).toInt(), &app, [code] {
            out() << "ERROR leaving with code " << code << Qt::endl;
            QCoreApplication::exit(code);
        });
    }
    return app.exec();
}
