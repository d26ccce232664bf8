// The stand-in easytier-cli: "-p <host:port> [-o json] route" prints the
// node's route table, "peer" its peers, as a text table (in one of the styles
// of EasyTier's releases) or as JSON. Virtual addresses carry their prefix
// ("10.24.0.2/24"); the node's own row has "Local" as its next hop. See
// MeshProtocol.h for its knobs.
#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

constexpr char kVersion[] = "2.0.3-stand-in";

const QStringList kRouteColumns { u"ipv4"_s, u"hostname"_s, u"proxy_cidrs"_s, u"next_hop_ipv4"_s,
    u"next_hop_hostname"_s, u"next_hop_lat"_s, u"path_len"_s, u"path_latency"_s, u"version"_s };
const QStringList kPeerColumns { u"ipv4"_s, u"hostname"_s, u"cost"_s, u"lat_ms"_s, u"loss_rate"_s, u"rx_bytes"_s,
    u"tx_bytes"_s, u"tunnel_proto"_s, u"nat_type"_s, u"id"_s, u"version"_s };

QString text(const QJsonValue& v)
{
    if (!v.isDouble())
        return v.toString();
    const double d = v.toDouble();
    return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
}

// A table of "|"-separated rows under a header and a rule line (or, in the
// box style, of "│"-separated rows inside box-drawing lines); a cell without a
// value shows "-".
QString textTable(const QStringList& head, const QJsonArray& rows, const QString& style)
{
    QList<QStringList> cells { head };
    for (const QJsonValue& v : rows) {
        QStringList row;
        for (const QString& key : head) {
            const QString value = text(v.toObject().value(key));
            row << (value.isEmpty() && key != u"proxy_cidrs"_s ? u"-"_s : value);
        }
        cells << row;
    }
    QList<int> widths(head.size(), 0);
    for (const QStringList& row : cells)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], int(row[i].size()));
    const bool box = style == u"box"_s;
    const QChar bar = box ? u'│' : u'|';
    // A line across the table: its left end, the crossing between columns, its right end.
    auto rule = [&](QChar left, QChar cross, QChar right) {
        QString line = left;
        for (int i = 0; i < widths.size(); ++i) {
            if (style == u"aligned"_s)
                line += u" :"_s + QString(widths[i] - 1, u'-') + u' ';
            else
                line += QString(widths[i] + 2, box ? u'─' : u'-');
            line += i + 1 < widths.size() ? cross : right;
        }
        return line + u'\n';
    };
    QString out = box ? rule(u'┌', u'┬', u'┐') : QString();
    for (int r = 0; r < cells.size(); ++r) {
        if (r > 1 && box)
            out += rule(u'├', u'┼', u'┤');
        out += bar;
        for (int i = 0; i < cells[r].size(); ++i)
            out += u' ' + cells[r][i].leftJustified(widths[i]) + u' ' + bar;
        out += u'\n';
        if (r == 0)
            out += box ? rule(u'├', u'┼', u'┤') : rule(u'|', u'|', u'|');
    }
    if (box)
        out += rule(u'└', u'┴', u'┘');
    return out;
}

// The node itself first, then every peer reached through the relay.
QJsonArray routes(const QJsonObject& node, const QJsonArray& peers)
{
    QJsonArray list { QJsonObject { { u"ipv4"_s, node.value(u"ipv4"_s) }, { u"hostname"_s, node.value(u"hostname"_s) },
        { u"proxy_cidrs"_s, QString() }, { u"next_hop_ipv4"_s, QString() }, { u"next_hop_hostname"_s, u"Local"_s },
        { u"next_hop_lat"_s, 0 }, { u"path_len"_s, 0 }, { u"path_latency"_s, 0 }, { u"version"_s, kVersion } } };
    for (const QJsonValue& v : peers) {
        const QJsonObject p = v.toObject();
        list << QJsonObject { { u"ipv4"_s, p.value(u"ipv4"_s) }, { u"hostname"_s, p.value(u"hostname"_s) },
            { u"proxy_cidrs"_s, QString() }, { u"next_hop_ipv4"_s, p.value(u"ipv4"_s).toString().section(u'/', 0, 0) },
            { u"next_hop_hostname"_s, p.value(u"hostname"_s) }, { u"next_hop_lat"_s, p.value(u"latency"_s) },
            { u"path_len"_s, 1 }, { u"path_latency"_s, p.value(u"latency"_s) }, { u"version"_s, kVersion } };
    }
    return list;
}

QJsonArray peerList(const QJsonObject& node, const QJsonArray& peers)
{
    QJsonArray list { QJsonObject { { u"ipv4"_s, node.value(u"ipv4"_s) }, { u"hostname"_s, node.value(u"hostname"_s) },
        { u"cost"_s, u"Local"_s }, { u"lat_ms"_s, QString() }, { u"loss_rate"_s, QString() },
        { u"rx_bytes"_s, QString() }, { u"tx_bytes"_s, QString() }, { u"tunnel_proto"_s, QString() },
        { u"nat_type"_s, u"Unknown"_s }, { u"id"_s, node.value(u"id"_s) }, { u"version"_s, kVersion } } };
    for (const QJsonValue& v : peers) {
        const QJsonObject p = v.toObject();
        list << QJsonObject { { u"ipv4"_s, p.value(u"ipv4"_s) }, { u"hostname"_s, p.value(u"hostname"_s) },
            { u"cost"_s, u"p2p"_s }, { u"lat_ms"_s, p.value(u"latency"_s) }, { u"loss_rate"_s, u"0.0%"_s },
            { u"rx_bytes"_s, u"0 B"_s }, { u"tx_bytes"_s, u"0 B"_s }, { u"tunnel_proto"_s, u"tcp"_s },
            { u"nat_type"_s, u"Unknown"_s }, { u"id"_s, p.value(u"id"_s) }, { u"version"_s, kVersion } };
    }
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = qEnvironmentVariable(fakemesh::kCliMode);
    QString portal, command;
    bool json = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"-p"_s && i + 1 < args.size())
            portal = args[++i];
        else if (args[i] == u"-o"_s && i + 1 < args.size())
            json = args[++i] == u"json"_s;
        else if (command.isEmpty() && (args[i] == u"route"_s || args[i] == u"peer"_s))
            command = args[i];
    }
    if (portal.isEmpty() || command.isEmpty()) {
        QTextStream(stderr) << "usage: easytier-cli -p <host:port> [-o json] route|peer" << Qt::endl;
        return 2;
    }
    if (mode == u"hang"_s) {
        for (;;)
            QThread::sleep(1);
    }
    if (mode.startsWith(u"table:"_s)) {
        QFile file(mode.mid(6));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        // One line per query beside the table, so a test knows it was read.
        QFile reads(file.fileName() + u".reads"_s);
        if (reads.open(QIODevice::Append))
            reads.write("read\n");
        QTextStream(stdout) << QString::fromUtf8(file.readAll());
        return 0;
    }
    QTcpSocket socket;
    socket.connectToHost(portal.section(u':', 0, 0), quint16(portal.section(u':', 1).toUInt()));
    if (!socket.waitForConnected(3000)) {
        QTextStream(stderr) << "Error: failed to connect to rpc portal " << portal << Qt::endl;
        return 1;
    }
    socket.write(command.toUtf8() + '\n');
    QByteArray reply;
    while (socket.waitForReadyRead(3000) || socket.bytesAvailable())
        reply += socket.readAll();
    const QJsonObject answer = QJsonDocument::fromJson(reply).object();
    const QJsonObject node = answer.value(u"node"_s).toObject();
    const QJsonArray peers = answer.value(u"peers"_s).toArray();
    const QJsonArray rows = command == u"route"_s ? routes(node, peers) : peerList(node, peers);
    if (json)
        QTextStream(stdout) << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
    else
        QTextStream(stdout) << textTable(
            command == u"route"_s ? kRouteColumns : kPeerColumns, rows, qEnvironmentVariable(fakemesh::kCliStyle));
    return 0;
}
