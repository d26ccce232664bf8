#include "HttpServer.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

HttpServer::HttpServer(HttpConnection::Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

void HttpServer::setTls(const QSslConfiguration& configuration)
{
    m_tls = true;
    m_tlsConfiguration = configuration;
}

bool HttpServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (m_tls) {
        auto* server = new QSslServer(this);
        server->setSslConfiguration(m_tlsConfiguration);
        // A client that breaks off the handshake is simply forgotten.
        connect(server, &QSslServer::errorOccurred, server,
            [](QSslSocket* socket, QAbstractSocket::SocketError) { socket->deleteLater(); });
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

QHostAddress HttpServer::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 HttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void HttpServer::acceptPending()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (socket)
            new HttpConnection(socket, m_handler, this);
    }
}

bool HttpServer::loadDevTls(const QString& keyDir, QSslConfiguration* configuration, QString* error)
{
    QFile certFile(keyDir + QStringLiteral("/server.pem"));
    QFile keyFile(keyDir + QStringLiteral("/server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read server.pem/server.key in ") + keyDir;
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        *error = QStringLiteral("unusable server.pem/server.key in ") + keyDir;
        return false;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(key);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    *configuration = c;
    return true;
}
