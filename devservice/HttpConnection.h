#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

// One client connection of HttpServer: parses HTTP/1.1 requests with
// Content-Length bodies, answers them in order and keeps the connection
// alive between requests unless either side asks to close.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    using Respond = std::function<void(const HttpResponse&)>;
    using Handler = std::function<void(const HttpRequest&, const Respond&)>;

    HttpConnection(QTcpSocket* socket, Handler handler, QObject* parent = nullptr);
    ~HttpConnection() override;

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qint64 kMaxBodyBytes = 256 * 1024 * 1024;

private:
    void readMore();
    void parse();
    bool parseHead(const QByteArray& head);
    void fail(int status, const QByteArray& message);
    void deliver(quint64 generation, const HttpResponse& response);
    void write(const HttpResponse& response);
    void finishExchange(bool close);
    void writeFiller();
    void trickle(const QByteArray& body, qint64 step, int intervalMs, bool close);
    void streamFile(const QString& path, qint64 offset, qint64 length, const std::function<void()>& done);

    QPointer<QTcpSocket> m_socket;
    Handler m_handler;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_contentLength = -1; // -1 while the head is still being read
    bool m_busy = false; // a request is with the handler, or delivery stopped on purpose
    bool m_closeAfter = false;
    quint64 m_generation = 0;
};
