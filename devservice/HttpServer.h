#pragma once

#include "HttpConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

class QTcpServer;

// A small HTTP/1.1 server, plain or TLS, that hands every request to one
// handler. Kept apart from QtHttpServer so that every byte of an answer can
// be delayed, cut or withheld.
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(HttpConnection::Handler handler, QObject* parent = nullptr);

    // TLS with this configuration (certificate and key set); call before listen().
    void setTls(const QSslConfiguration& configuration);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QHostAddress address() const;
    quint16 port() const;

    // The certificate and key of the dev world's server, from the key folder.
    static bool loadDevTls(const QString& keyDir, QSslConfiguration* configuration, QString* error);

private:
    void acceptPending();

    HttpConnection::Handler m_handler;
    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    QSslConfiguration m_tlsConfiguration;
};
