#include "HttpConnection.h"

#include <QFile>

#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool isToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (c <= ' ' || c >= 127 || c == ':' || c == '(' || c == ')' || c == '"' || c == '/')
            return false;
    }
    return true;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, Handler handler, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // The socket may already hold bytes that arrived with the handshake.
    QTimer::singleShot(0, this, &HttpConnection::readMore);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::readMore()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    parse();
}

void HttpConnection::parse()
{
    while (!m_busy && m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        if (m_contentLength < 0) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > kMaxHeaderBytes)
                    fail(431, "request head too large");
                return;
            }
            const QByteArray head = m_buffer.left(end);
            m_buffer.remove(0, end + 4);
            if (!parseHead(head))
                return;
        }
        if (m_buffer.size() < m_contentLength)
            return;
        m_request.body = m_buffer.left(m_contentLength);
        m_buffer.remove(0, m_contentLength);
        m_contentLength = -1;
        m_busy = true;
        const quint64 generation = ++m_generation;
        QPointer<HttpConnection> self(this);
        const HttpRequest request = std::move(m_request);
        m_request = {};
        m_handler(request, [self, generation](const HttpResponse& response) {
            if (self)
                self->deliver(generation, response);
        });
    }
}

bool HttpConnection::parseHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray requestLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1.")) {
        fail(400, "malformed request line");
        return false;
    }
    m_request = {};
    m_request.method = parts[0];
    m_request.target = parts[1];
    m_request.version = parts[2];
    m_request.peer = m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400, "malformed header line");
            return false;
        }
        m_request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    if (m_request.hasHeader("Transfer-Encoding")) {
        fail(501, "chunked request bodies are not supported");
        return false;
    }
    m_contentLength = 0;
    if (m_request.hasHeader("Content-Length")) {
        bool ok = false;
        m_contentLength = m_request.header("Content-Length").toLongLong(&ok);
        if (!ok || m_contentLength < 0) {
            m_contentLength = -1;
            fail(400, "bad Content-Length");
            return false;
        }
        if (m_contentLength > kMaxBodyBytes) {
            m_contentLength = -1;
            fail(413, "body too large");
            return false;
        }
    }
    const QByteArray connection = m_request.header("Connection").toLower();
    if (m_request.version == "HTTP/1.0")
        m_closeAfter = !connection.contains("keep-alive");
    else
        m_closeAfter = connection.contains("close");
    return true;
}

void HttpConnection::fail(int status, const QByteArray& message)
{
    m_busy = true;
    HttpResponse r = HttpResponse::raw(status, message + '\n', "text/plain");
    r.close = true;
    write(r);
}

void HttpConnection::deliver(quint64 generation, const HttpResponse& response)
{
    if (generation != m_generation || !m_socket)
        return;
    if (response.delayMs > 0) {
        HttpResponse later = response;
        later.delayMs = 0;
        QPointer<HttpConnection> self(this);
        QTimer::singleShot(response.delayMs, this, [self, generation, later] {
            if (self)
                self->deliver(generation, later);
        });
        return;
    }
    write(response);
}

void HttpConnection::write(const HttpResponse& response)
{
    if (!m_socket)
        return;
    if (response.hang)
        return; // stays busy: nothing more is read or answered on this connection

    if (!response.bodyFile.isEmpty() && (response.trickleMs > 0 || response.endless)) {
        HttpResponse loaded = response;
        if (!loaded.loadBodyFile()) {
            fail(500, "body file unreadable");
            return;
        }
        write(loaded);
        return;
    }

    const bool close = m_closeAfter || response.close || response.endless;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (response.sendContentLength && !response.endless)
        head += "Content-Length: " + QByteArray::number(response.bodySize()) + "\r\n";
    head += close || !response.sendContentLength ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";

    if (!response.bodyFile.isEmpty()) {
        m_socket->write(head);
        qint64 length = response.bodyFileLength;
        if (response.dropAfter >= 0 || response.stallAfter >= 0)
            length = qMin(length, response.dropAfter >= 0 ? response.dropAfter : response.stallAfter);
        const bool drop = response.dropAfter >= 0;
        const bool stall = !drop && response.stallAfter >= 0;
        streamFile(response.bodyFile, response.bodyFileOffset, length, [this, drop, stall, close] {
            if (drop) {
                m_socket->flush();
                m_socket->disconnectFromHost();
            } else if (!stall) {
                finishExchange(close);
            }
            // A stall stays busy until the client gives up.
        });
        return;
    }
    if (response.dropAfter >= 0) {
        m_socket->write(head + response.body.left(response.dropAfter));
        m_socket->flush();
        m_socket->disconnectFromHost();
        return;
    }
    if (response.endless) {
        m_socket->write(head + response.body);
        writeFiller();
        return; // stays busy until the client gives up
    }
    if (response.trickleMs > 0) {
        m_socket->write(head);
        trickle(response.body, qMax<qint64>(1, response.trickleBytes), response.trickleMs, close);
        return;
    }
    if (response.stallAfter >= 0) {
        m_socket->write(head + response.body.left(response.stallAfter));
        m_socket->flush();
        return; // stays busy until the client gives up
    }
    m_socket->write(head + response.body);
    finishExchange(close || !response.sendContentLength);
}

void HttpConnection::writeFiller()
{
    // Topped up on a timer as the client reads, so memory stays flat however
    // long it listens (a TLS socket's own counters do not grow as it is fed).
    static const QByteArray filler(64 * 1024, 'x');
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!m_socket) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* tls = qobject_cast<QSslSocket*>(m_socket.data());
        const qint64 pending = m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
        if (pending < 4 * filler.size())
            m_socket->write(filler);
    });
    timer->start(2);
}

void HttpConnection::streamFile(const QString& path, qint64 offset, qint64 length, const std::function<void()>& done)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(offset)) {
        m_socket->abort();
        return;
    }
    // Topped up as the client takes it, so only a few chunks wait in memory.
    static constexpr qint64 kChunk = 256 * 1024;
    auto left = std::make_shared<qint64>(length);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, file, left, done] {
        if (!m_socket) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* tls = qobject_cast<QSslSocket*>(m_socket.data());
        qint64 pending = m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
        while (*left > 0 && pending < 4 * kChunk) {
            const QByteArray chunk = file->read(qMin(kChunk, *left));
            if (chunk.isEmpty()) {
                timer->stop();
                timer->deleteLater();
                m_socket->abort();
                return;
            }
            m_socket->write(chunk);
            *left -= chunk.size();
            pending += chunk.size();
        }
        if (*left == 0) {
            timer->stop();
            timer->deleteLater();
            done();
        }
    });
    timer->start(1);
}

void HttpConnection::trickle(const QByteArray& body, qint64 step, int intervalMs, bool close)
{
    auto* timer = new QTimer(this);
    auto sent = std::make_shared<qint64>(0);
    connect(timer, &QTimer::timeout, this, [this, timer, sent, body, step, close] {
        if (!m_socket) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        m_socket->write(body.mid(*sent, step));
        *sent += step;
        if (*sent >= body.size()) {
            timer->stop();
            timer->deleteLater();
            finishExchange(close);
        }
    });
    timer->start(intervalMs);
}

void HttpConnection::finishExchange(bool close)
{
    if (close) {
        m_socket->disconnectFromHost();
        return;
    }
    m_busy = false;
    // Pipelined requests may already wait in the buffer.
    QTimer::singleShot(0, this, &HttpConnection::parse);
}
