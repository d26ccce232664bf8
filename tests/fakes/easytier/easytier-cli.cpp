// The stand-in easytier-cli: "-p <host:port> route" prints the node's route
// table as a text table, "-p <host:port> -o json route" as JSON. See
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

QString cell(const QString& text, int width)
{
    return u' ' + text.leftJustified(width) + u' ';
}

QString textTable(const QJsonArray& routes)
{
    const QStringList head
        = { u"ipv4"_s, u"hostname"_s, u"proxy_cidrs"_s, u"next_hop_ipv4"_s, u"cost"_s, u"lat_ms"_s, u"version"_s };
    QList<QStringList> rows { head };
    for (const QJsonValue& v : routes) {
        const QJsonObject r = v.toObject();
        const QString ip = r.value(u"ipv4"_s).toString();
        const bool local = r.value(u"local"_s).toBool();
        rows << QStringList { ip.isEmpty() ? u"-"_s : ip + u"/24"_s, r.value(u"hostname"_s).toString(), QString(),
            local ? QString() : u"127.0.0.16"_s, local ? u"Local"_s : u"p2p"_s, local ? u"-"_s : u"1.00"_s,
            u"2.0.3"_s };
    }
    QList<int> widths(head.size(), 0);
    for (const QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], int(row[i].size()));
    QString out;
    auto rule = [&] {
        out += u'|';
        for (int w : widths)
            out += QString(w + 2, u'-') + u'|';
        out += u'\n';
    };
    for (int r = 0; r < rows.size(); ++r) {
        out += u'|';
        for (int i = 0; i < rows[r].size(); ++i)
            out += cell(rows[r][i], widths[i]) + u'|';
        out += u'\n';
        if (r == 0)
            rule();
    }
    return out;
}

QString jsonTable(const QJsonArray& routes)
{
    QJsonArray list;
    for (const QJsonValue& v : routes) {
        const QJsonObject r = v.toObject();
        const bool local = r.value(u"local"_s).toBool();
        list << QJsonObject { { u"hostname"_s, r.value(u"hostname"_s) }, { u"ipv4"_s, r.value(u"ipv4"_s) },
            { u"next_hop_hostname"_s, local ? u"Local"_s : r.value(u"hostname"_s).toString() },
            { u"path_latency"_s, local ? QJsonValue(0) : r.value(u"latency"_s) } };
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = qEnvironmentVariable(fakemesh::kCliMode);
    QString portal;
    bool json = false;
    bool route = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"-p"_s && i + 1 < args.size())
            portal = args[++i];
        else if (args[i] == u"-o"_s && i + 1 < args.size())
            json = args[++i] == u"json"_s;
        else if (args[i] == u"route"_s)
            route = true;
    }
    if (portal.isEmpty() || !route) {
        QTextStream(stderr) << "usage: easytier-cli -p <host:port> [-o json] route" << Qt::endl;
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
    socket.write("route\n");
    QByteArray reply;
    while (socket.waitForReadyRead(3000) || socket.bytesAvailable())
        reply += socket.readAll();
    const QJsonArray routes = QJsonDocument::fromJson(reply).object().value(u"routes"_s).toArray();
    QTextStream(stdout) << (json ? jsonTable(routes) : textTable(routes));
    return 0;
}
