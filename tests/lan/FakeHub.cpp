#include "FakeHub.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

QJsonObject FakeRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeHub::FakeHub()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

QString FakeHub::base() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort());
}

void FakeHub::reply(const QString& path, QList<FakeReply> replies)
{
    m_replies.insert(path, replies);
}

QList<FakeRequest> FakeHub::requests(const QString& path) const
{
    QList<FakeRequest> out;
    for (const FakeRequest& r : m_log)
        if (r.path == path)
            out << r;
    return out;
}

FakeRequest FakeHub::last(const QString& path) const
{
    const QList<FakeRequest> all = requests(path);
    return all.isEmpty() ? FakeRequest() : all.last();
}

void FakeHub::serve(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buf").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        FakeRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        const QString target = QString::fromUtf8(first.value(1));
        req.path = QUrl::fromPercentEncoding(target.section(u'?', 0, 0).toUtf8());
        req.query = target.section(u'?', 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = req.headers.value("content-length").toInt();
        if (buffer.size() < end + 4 + length)
            break;
        req.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_log << req;

        QList<FakeReply>& queue = m_replies[req.path];
        const FakeReply r = queue.isEmpty() ? FakeReply { 404, R"({"detail":"no such path"})" }
                                            : (queue.size() > 1 ? queue.takeFirst() : queue.first());
        if (r.hang)
            continue;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
        for (const auto& h : r.headers)
            out += h.first + ": " + h.second + "\r\n";
        if (r.status != 204)
            out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "\r\n";
        if (r.status != 204)
            out += r.body;
        if (r.delayMs > 0)
            QTimer::singleShot(r.delayMs, socket, [socket, out] { socket->write(out); });
        else
            socket->write(out);
    }
    socket->setProperty("buf", buffer);
}
