// An HTTP/1.1 file server for the stall benchmark: it answers the manifest and
// streams managed files from the store folder, on a thread of its own so that
// none of its work lands on the event loop being measured. Over TLS when given
// a certificate, as the product's file server is.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <atomic>

class QTcpServer;
class QTcpSocket;
class QThread;

namespace stallbench {

class StoreServer : public QObject {
public:
    // keepAlive: a connection whose request asks for it stays open after the
    // answer, as an HTTP/1.1 server keeps it; otherwise every answer ends
    // with the connection closed.
    // tls: the server's certificate and key; a null configuration serves plain http.
    StoreServer(QString storeDir, QByteArray manifest, bool keepAlive = false, QSslConfiguration tls = {});
    ~StoreServer() override;

    // Moves the server to its thread and listens there; returns the origin
    // ("https://IP:PORT", or "http://" without TLS) or an empty string.
    QString start(const QHostAddress& address);

    qint64 bytesSent() const { return m_bytesSent.load(); }
    int requests() const { return m_requests.load(); }

private:
    void listenHere(const QHostAddress& address);
    void onConnection();
    void onData(QTcpSocket* socket);
    void pump(QTcpSocket* socket);
    void endAnswer(QTcpSocket* socket);

    QString m_storeDir;
    QByteArray m_manifest;
    bool m_keepAlive = false;
    QSslConfiguration m_tls;
    QThread* m_thread = nullptr;
    QTcpServer* m_server = nullptr;
    QString m_origin;
    std::atomic<qint64> m_bytesSent { 0 };
    std::atomic<int> m_requests { 0 };
};

} // namespace stallbench
