// The stand-in EasyTier node. It reads the options the launcher passes,
// prints its effective configuration (secret included, as a node may) and a
// few log lines, opens its RPC portal on 127.0.0.1, joins the relay named by
// "-p" and runs until it is ended. Its virtual address is the one given with
// --ipv4 (a /24 unless a prefix is given), or with --dhcp one it picks, as
// EasyTier does: nothing while it has no peer, then the first free address
// of the subnet of its first peer that has one (10.126.126.0/24 when none
// has). Without --no-tun the address goes on the loopback device when the
// node runs in a private network namespace (LoopbackAddresses). See
// MeshProtocol.h for its knobs.
#include "LoopbackAddresses.h"
#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Options {
    QString networkName, networkSecret, relay, hostname, devName, ipv4, portal;
    bool dhcp = false, broadcastRelay = false, noListener = false, noTun = false;
    QStringList tcpWhitelist, portalWhitelist;
};

// An address with its prefix length, as EasyTier keeps a virtual IPv4.
struct Inet {
    quint32 ip = 0;
    int prefix = 24;

    static std::optional<Inet> parse(const QString& text)
    {
        const QHostAddress address(text.section(u'/', 0, 0));
        bool ok = true;
        const int prefix = text.contains(u'/') ? text.section(u'/', 1).toInt(&ok) : 24;
        if (address.protocol() != QAbstractSocket::IPv4Protocol || !ok || prefix < 1 || prefix > 32)
            return std::nullopt;
        return Inet { address.toIPv4Address(), prefix };
    }
    quint32 mask() const { return prefix == 32 ? ~0u : ~((1u << (32 - prefix)) - 1); }
    bool sameNetwork(const Inet& o) const { return prefix == o.prefix && (ip & mask()) == (o.ip & o.mask()); }
    QString address() const { return QHostAddress(ip).toString(); }
    QString toString() const { return address() + u'/' + QString::number(prefix); }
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
        else if (a == u"--no-tun"_s)
            o->noTun = true;
        else if (a.startsWith(u"--instance-name="_s))
            continue; // one node per process here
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
    if (!o->ipv4.isEmpty() && !Inet::parse(o->ipv4)) {
        *error = u"invalid ipv4 '%1'"_s.arg(o->ipv4);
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
        , id(QRandomGenerator::global()->bounded(1u, 0xffffffffu))
    {
        connect(&relay, &QTcpSocket::readyRead, this, [this] { readRelay(); });
        connect(&relay, &QTcpSocket::connected, this, [this] {
            out() << "INFO connected to peer " << opt.relay << Qt::endl;
            relay.write(fakemesh::line({ { u"hello"_s,
                QJsonObject { { u"network"_s, opt.networkName }, { u"secret"_s, opt.networkSecret },
                    { u"id"_s, qint64(id) }, { u"hostname"_s, opt.hostname }, { u"ipv4"_s, addressText() },
                    { u"dhcp"_s, opt.dhcp }, { u"latency"_s, latency() } } } }));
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
                    if (!s->canReadLine())
                        return;
                    s->readLine();
                    s->write(fakemesh::line(snapshot()));
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        if (!opt.dhcp)
            setAddress(Inet::parse(opt.ipv4));
    }

    ~Node() override
    {
        relay.disconnect(this);
        setAddress(std::nullopt);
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
    QString addressText() const { return address ? address->toString() : QString(); }

    // The address is on the device before anyone, the cli included, hears of it.
    void setAddress(const std::optional<Inet>& next)
    {
        if (address && onLoopback)
            loopback.release(address->address());
        onLoopback = false;
        address = next;
        if (!address)
            return;
        const QString dev = opt.noTun ? u"no tun device"_s : opt.devName.isEmpty() ? u"tun0"_s : opt.devName;
        out() << "INFO virtual ipv4 " << address->toString() << " (" << dev << ")" << Qt::endl;
        if (!opt.noTun) {
            QString error;
            onLoopback = loopback.hold(address->address(), &error);
            if (!onLoopback)
                out() << "WARN " << address->address() << " is not on the loopback device: " << error << Qt::endl;
        }
        if (relay.state() == QAbstractSocket::ConnectedState)
            relay.write(fakemesh::line({ { u"ipv4"_s, addressText() } }));
    }

    void readRelay()
    {
        while (relay.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(relay.readLine()).object();
            if (o.contains(u"refused"_s)) {
                out() << "ERROR relay refused: " << o.value(u"refused"_s).toString() << Qt::endl;
            } else if (o.contains(u"members"_s)) {
                members = o.value(u"members"_s).toArray();
                out() << "INFO peers changed, " << members.size() << " members" << Qt::endl;
                if (opt.dhcp)
                    dhcp();
            }
        }
    }

    // EasyTier's DHCP: no address while no peer is known; keep the address
    // while it lies in the chosen subnet and nobody else holds it; else the
    // first free one. Two DHCP nodes on one address: the later one moves
    // (EasyTier settles this by the random timing of its checks).
    void dhcp()
    {
        qsizetype self = -1;
        for (qsizetype i = 0; i < members.size(); ++i)
            self = members[i].toObject().value(u"id"_s).toInteger() == qint64(id) ? i : self;
        if (self < 0 || members.size() < 2)
            return;
        std::optional<Inet> base;
        QSet<quint32> used;
        bool taken = false;
        for (qsizetype i = 0; i < members.size(); ++i) {
            const QJsonObject m = members[i].toObject();
            const std::optional<Inet> peer = Inet::parse(m.value(u"ipv4"_s).toString());
            if (i == self || !peer)
                continue;
            if (!base)
                base = peer;
            used << peer->ip;
            if (address && peer->ip == address->ip && (!m.value(u"dhcp"_s).toBool() || i < self))
                taken = true;
        }
        if (!base)
            base = Inet { QHostAddress(u"10.126.126.0"_s).toIPv4Address(), 24 };
        if (address && address->sameNetwork(*base) && !taken)
            return;
        const quint32 network = base->ip & base->mask();
        const quint32 last = network | ~base->mask();
        for (quint32 ip = network + 1; ip < last; ++ip) {
            if (used.contains(ip))
                continue;
            if (!address || address->ip != ip || address->prefix != base->prefix) {
                out() << "INFO dhcp ipv4 changed: " << (address ? address->toString() : u"-"_s) << " -> "
                      << Inet { ip, base->prefix }.toString() << Qt::endl;
                setAddress(Inet { ip, base->prefix });
            }
            return;
        }
    }

    QJsonObject snapshot() const
    {
        QJsonArray peers;
        for (const QJsonValue& v : members) {
            const QJsonObject m = v.toObject();
            if (m.value(u"id"_s).toInteger() != qint64(id))
                peers << QJsonObject { { u"id"_s, m.value(u"id"_s) }, { u"hostname"_s, m.value(u"hostname"_s) },
                    { u"ipv4"_s, m.value(u"ipv4"_s) }, { u"latency"_s, m.value(u"latency"_s) } };
        }
        return { { u"node"_s,
                     QJsonObject {
                         { u"id"_s, qint64(id) }, { u"hostname"_s, opt.hostname }, { u"ipv4"_s, addressText() } } },
            { u"peers"_s, peers } };
    }

    Options opt;
    const quint32 id;
    QTcpSocket relay;
    QTcpServer portal;
    LoopbackAddresses loopback;
    std::optional<Inet> address;
    bool onLoopback = false;
    QJsonArray members;
};

// A terminate ends the event loop, so the node gives its address back
// itself; after a kill its keeper does.
int g_stopPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char c = 1;
    (void)!::write(g_stopPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const int keeper = LoopbackAddresses::runKeeperIfAsked(); keeper >= 0)
        return keeper;
    const QString mode = qEnvironmentVariable(fakemesh::kCoreMode);
    Options opt;
    QString error;
    if (!parse(app.arguments(), &opt, &error)) {
        QTextStream(stderr) << "error: " << error << Qt::endl;
        return 2;
    }
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (mode == u"ignore-stop"_s) {
        std::signal(SIGTERM, SIG_IGN);
    } else if (::pipe(g_stopPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, onTerminate);
    }

    // The effective configuration, as a node prints it at start-up.
    out() << "INFO starting easytier-core with config:\n"
          << "[network_identity]\nnetwork_name = \"" << opt.networkName << "\"\nnetwork_secret = \""
          << opt.networkSecret << "\"\n[[peer]]\nuri = \"" << opt.relay << "\"\nhostname = \"" << opt.hostname
          << "\"\nrpc_portal = \"" << opt.portal << "\"\ndhcp = " << (opt.dhcp ? "true" : "false") << "\nipv4 = \""
          << opt.ipv4 << "\"\ntcp_whitelist = [\"" << opt.tcpWhitelist.join(u"\", \""_s)
          << "\"]\nenable_udp_broadcast_relay = " << (opt.broadcastRelay ? "true" : "false")
          << "\nno_tun = " << (opt.noTun ? "true" : "false") << Qt::endl;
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
