#include "StoreServer.h"

#include <QFile>
#include <QMetaObject>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace stallbench {

namespace {

constexpr qint64 kChunk = 256 * 1024;
// Kept small so a slow reader holds back the sender instead of the whole file
// piling up in the socket's buffer.
constexpr qint64 kHighWater = 1024 * 1024;

QByteArray head(int status, qint64 length, bool keepAlive)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: " + QByteArray::number(length)
        + (keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close")
        + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// What the socket still holds to send: over TLS the encrypted bytes too, which
// wait in the socket beneath once the plain ones are encrypted.
qint64 queued(QTcpSocket* socket)
{
    const auto* tls = qobject_cast<QSslSocket*>(socket);
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

} // namespace

StoreServer::StoreServer(QString storeDir, QByteArray manifest, bool keepAlive, QSslConfiguration tls)
    : m_storeDir(std::move(storeDir))
    , m_manifest(std::move(manifest))
    , m_keepAlive(keepAlive)
    , m_tls(std::move(tls))
{
}

StoreServer::~StoreServer()
{
    if (m_thread) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_server;
                m_server = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

QString StoreServer::start(const QHostAddress& address)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("store-server"));
    moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(
        this, [this, address] { listenHere(address); }, Qt::BlockingQueuedConnection);
    return m_origin;
}

void StoreServer::listenHere(const QHostAddress& address)
{
    if (m_tls.isNull()) {
        m_server = new QTcpServer;
    } else {
        auto* server = new QSslServer;
        server->setSslConfiguration(m_tls);
        // A client that breaks off the handshake is simply forgotten.
        connect(server, &QSslServer::errorOccurred, server,
            [](QSslSocket* socket, QAbstractSocket::SocketError) { socket->deleteLater(); });
        m_server = server;
    }
    // Over TLS a connection is pending once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &StoreServer::onConnection);
    if (m_server->listen(address, 0))
        m_origin = QStringLiteral("%1://%2:%3")
                       .arg(m_tls.isNull() ? QStringLiteral("http") : QStringLiteral("https"), address.toString())
                       .arg(m_server->serverPort());
}

void StoreServer::onConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(m_server);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        // Over TLS bytesWritten tells only that bytes were encrypted; room in
        // the socket comes when the encrypted ones go out.
        if (auto* tls = qobject_cast<QSslSocket*>(socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Over TLS the request may have come in with the end of the handshake,
        // before this connection was taken.
        if (socket->bytesAvailable() > 0)
            onData(socket);
    }
}

void StoreServer::onData(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("req").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("req", buffer);
        return;
    }
    socket->setProperty("req", buffer.mid(end + 4));
    ++m_requests;
    const bool keep = m_keepAlive && buffer.left(end).toLower().contains("connection: keep-alive");
    socket->setProperty("keep", keep);
    const QList<QByteArray> first = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = QUrl::fromPercentEncoding(first.value(1));
    const QString prefix = QStringLiteral("/api/files/");
    if (path == prefix + QStringLiteral("manifest.json")) {
        socket->write(head(200, m_manifest.size(), keep) + m_manifest);
        m_bytesSent += m_manifest.size();
        endAnswer(socket);
        return;
    }
    const QString relative = path.mid(prefix.size());
    auto* file = new QFile(m_storeDir + u'/' + relative, socket);
    if (!path.startsWith(prefix) || relative.contains(QStringLiteral("..")) || !file->open(QIODevice::ReadOnly)) {
        delete file;
        socket->write(head(404, 0, keep));
        endAnswer(socket);
        return;
    }
    socket->setProperty("file", QVariant::fromValue(static_cast<QObject*>(file)));
    socket->write(head(200, file->size(), keep));
    pump(socket);
}

void StoreServer::pump(QTcpSocket* socket)
{
    auto* file = qobject_cast<QFile*>(socket->property("file").value<QObject*>());
    if (!file)
        return;
    while (queued(socket) < kHighWater) {
        const QByteArray chunk = file->read(kChunk);
        if (chunk.isEmpty()) {
            socket->setProperty("file", QVariant());
            file->deleteLater();
            endAnswer(socket);
            return;
        }
        socket->write(chunk);
        m_bytesSent += chunk.size();
    }
}

void StoreServer::endAnswer(QTcpSocket* socket)
{
    if (!socket->property("keep").toBool()) {
        socket->disconnectFromHost();
        return;
    }
    // The client sends its next request only once this answer is whole.
    if (socket->property("req").toByteArray().contains("\r\n\r\n"))
        QMetaObject::invokeMethod(
            this, [this, socket] { onData(socket); }, Qt::QueuedConnection);
}

} // namespace stallbench
