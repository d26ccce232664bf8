#include "MiniHttpServer.h"

#include "GzipEncoder.h"

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

MiniHttpServer::MiniHttpServer(QObject* parent)
    : QObject(parent)
{
}

MiniHttpServer::~MiniHttpServer() = default;

bool MiniHttpServer::listen(const QHostAddress& address, quint16 port)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &MiniHttpServer::onConnection);
    return m_server->listen(address, port);
}

bool MiniHttpServer::listenTls(const QHostAddress& address, const QString& keyDir, quint16 port)
{
    QFile certFile(keyDir + QStringLiteral("/server.pem"));
    QFile keyFile(keyDir + QStringLiteral("/server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    auto* server = new QSslServer(this);
    server->setSslConfiguration(config);
    // Connections come out only after their handshake.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &MiniHttpServer::onConnection);
    m_server = server;
    m_tls = true;
    return m_server->listen(address, port);
}

QString MiniHttpServer::origin() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverAddress().toString())
        .arg(m_server->serverPort());
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

QList<MiniHttpServer::Request> MiniHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void MiniHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

MiniHttpServer::Reply MiniHttpServer::redirect(const QByteArray& location, int status)
{
    Reply r;
    r.status = status;
    r.headers.append({ "Location", location });
    return r;
}

void MiniHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void MiniHttpServer::onData(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    Reply reply;
    if (m_handler)
        reply = m_handler(request);
    else
        reply.status = 404;
    if (reply.gzipWhenAsked && request.headers.value("accept-encoding").contains("gzip")) {
        reply.body = GzipEncoder::encode(reply.body);
        reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    }
    if (reply.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            if (guard)
                send(guard, reply);
        });
        return;
    }
    send(socket, reply);
}

void MiniHttpServer::send(QTcpSocket* socket, const Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (reply.announcedBytes >= 0)
        head += "Content-Length: " + QByteArray::number(reply.announcedBytes) + "\r\n";
    else if (!reply.endless)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (reply.chunked) {
        if (!reply.body.isEmpty())
            socket->write(QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n");
        if (reply.endless) {
            sendEndless(socket, true);
            return;
        }
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (reply.endless || reply.announcedBytes >= 0) {
        socket->write(reply.body);
        sendEndless(socket, false);
        return;
    }
    if (reply.trickleMs > 0) {
        sendTrickle(socket, reply);
        return;
    }
    if (reply.stallAfter >= 0) {
        socket->write(reply.body.left(reply.stallAfter));
        socket->flush();
        return;
    }
    if (reply.dropAfter >= 0) {
        socket->write(reply.body.left(reply.dropAfter));
        socket->disconnectFromHost();
        return;
    }
    socket->write(reply.body);
    socket->disconnectFromHost();
}

void MiniHttpServer::sendEndless(QTcpSocket* socket, bool chunked)
{
    // Topped up as the client reads, so memory stays flat however long it
    // listens.
    const QByteArray bytes(64 * 1024, 'x');
    const QByteArray filler = chunked ? "10000\r\n" + bytes + "\r\n" : bytes;
    const auto topUp = [socket, filler] {
        while (socket->bytesToWrite() < 4 * filler.size())
            socket->write(filler);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

void MiniHttpServer::sendTrickle(QTcpSocket* socket, const Reply& reply)
{
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    const QByteArray body = reply.body;
    const qint64 step = qMax<qint64>(1, reply.trickleBytes);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body, step] {
        socket->write(body.mid(*sent, step));
        *sent += step;
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(reply.trickleMs);
}
