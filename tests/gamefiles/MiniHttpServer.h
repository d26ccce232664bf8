// A small HTTP/1.1 server for the game-file tests: one handler, a record of
// what arrived, and answers that stall, break off, trickle, never end (also
// chunked), announce more than they hold or come gzipped.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

class MiniHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // as sent, undecoded
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        bool hasHeader(const QByteArray& lowerName) const { return headers.contains(lowerName); }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 stallAfter = -1; // send this many body bytes, then nothing, socket kept open
        qint64 dropAfter = -1; // send this many body bytes, then close
        int delayMs = 0; // answer this much later
        bool endless = false; // after the body, filler until the client goes; no Content-Length
        int trickleMs = 0; // send trickleBytes of the body every trickleMs
        qint64 trickleBytes = 1;
        bool gzipWhenAsked = false; // gzip the body when the request accepts it, as web servers do
        // Transfer-Encoding: chunked; the body goes out as one chunk in one
        // write, then the last chunk, or with `endless` filler chunks until
        // the client goes.
        bool chunked = false;
        // Announce this Content-Length instead of the body's own, then send
        // the body and filler until the client goes: a file of that size
        // without the memory for it.
        qint64 announcedBytes = -1;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit MiniHttpServer(QObject* parent = nullptr);
    ~MiniHttpServer() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    // HTTPS with the dev world's server certificate from `keyDir`.
    bool listenTls(const QHostAddress& address, const QString& keyDir, quint16 port = 0);
    QString origin() const; // "http://IP:PORT"
    quint16 port() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<Request> requests() const;
    void clearRequests();

    static Reply redirect(const QByteArray& location, int status = 302);

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Reply& reply);
    void sendEndless(QTcpSocket* socket, bool chunked);
    void sendTrickle(QTcpSocket* socket, const Reply& reply);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    Handler m_handler;
    mutable QMutex m_mutex;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
