#include "StandIns.h"

#include "base/HandOver.h"
#include "platform/SocketHalfClose.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

enum class Kind { Http, Line, Sink };

struct Endpoint {
    Kind kind = Kind::Http;
    QTcpServer* server = nullptr;
    QList<StandIns::HttpReply> replies;
    int served = 0;
    StandIns::LineReply lineReply;
    StandIns::Sink sink;
    QList<StandIns::Request> requests;
    int connections = 0;
    QByteArray received;
    bool closed = false;
};

QString keyOf(const QString& ip, quint16 port)
{
    return ip + QLatin1Char(':') + QString::number(port);
}

} // namespace

class StandInWorker : public QObject {
public:
    mutable std::mutex mutex;
    QHash<QString, Endpoint> endpoints;

    // The sockets still open go with the QObject base, after the tables
    // here: their last signals must not reach them.
    ~StandInWorker() override
    {
        for (QTcpSocket* s : findChildren<QTcpSocket*>())
            QObject::disconnect(s, nullptr, nullptr, nullptr);
    }

    bool bind(const QString& ip, quint16 port, Endpoint ep)
    {
        const QString key = keyOf(ip, port);
        QTcpServer* server = nullptr;
        {
            std::lock_guard lock(mutex);
            auto it = endpoints.find(key);
            if (it != endpoints.end())
                server = it->server;
        }
        if (!server) {
            server = new QTcpServer(this);
            if (!server->listen(QHostAddress(ip), port)) {
                delete server;
                return false;
            }
            QObject::connect(server, &QTcpServer::newConnection, this, [this, server, key] {
                while (QTcpSocket* s = server->nextPendingConnection())
                    accepted(key, s);
            });
        }
        ep.server = server;
        std::lock_guard lock(mutex);
        endpoints.insert(key, ep);
        return true;
    }

    void accepted(const QString& key, QTcpSocket* s)
    {
        Kind kind;
        {
            std::lock_guard lock(mutex);
            Endpoint& ep = endpoints[key];
            ++ep.connections;
            kind = ep.kind;
        }
        if (kind == Kind::Http)
            serveHttp(key, s);
        else if (kind == Kind::Line)
            serveLine(key, s);
        else
            serveSink(key, s);
    }

    void serveHttp(const QString& key, QTcpSocket* s)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, key, s, buffer] {
            *buffer += s->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            StandIns::Request req;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = req.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            req.body = buffer->mid(end + 4, length);
            buffer->clear();
            StandIns::HttpReply reply;
            {
                std::lock_guard lock(mutex);
                Endpoint& ep = endpoints[key];
                ep.requests.append(req);
                reply = ep.replies.value(std::min<qsizetype>(ep.served, ep.replies.size() - 1));
                ++ep.served;
            }
            if (reply.hang)
                return;
            QPointer<QTcpSocket> guard(s);
            auto answer = [guard, reply] {
                if (!guard)
                    return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: "
                    + "application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
                    + "\r\nConnection: close\r\n\r\n" + reply.body;
                guard->write(out);
                guard->disconnectFromHost();
            };
            if (reply.delayMs > 0)
                QTimer::singleShot(reply.delayMs, s, answer);
            else
                answer();
        });
    }

    void serveLine(const QString& key, QTcpSocket* s)
    {
        StandIns::LineReply reply;
        {
            std::lock_guard lock(mutex);
            reply = endpoints[key].lineReply;
        }
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        sendLine(s, std::make_shared<const StandIns::LineReply>(reply), 0);
    }

    // One chunk after another, each after its pause, and the close only
    // after the last: timers of their own could fire out of order (a 0 ms
    // one is a posted call, which a 1 ms timer due in the same pass of the
    // event loop overtakes), and the peer would see its line end unsent.
    static void sendLine(QTcpSocket* s, std::shared_ptr<const StandIns::LineReply> reply, qsizetype next)
    {
        if (next == reply->chunks.size()) {
            if (reply->closeAfter)
                s->disconnectFromHost();
            return;
        }
        auto send = [s, reply, next] {
            s->write(reply->chunks.at(next).second);
            s->flush();
            sendLine(s, reply, next + 1);
        };
        if (const int pause = reply->chunks.at(next).first; pause > 0)
            QTimer::singleShot(pause, s, send);
        else
            send();
    }

    void serveSink(const QString& key, QTcpSocket* s)
    {
        StandIns::Sink sink;
        {
            std::lock_guard lock(mutex);
            sink = endpoints[key].sink;
        }
        const bool echo = sink.echo;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, key, s, echo] {
            const QByteArray bytes = s->readAll();
            if (echo) {
                s->write(bytes);
                s->flush();
            }
            std::lock_guard lock(mutex);
            endpoints[key].received += bytes;
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, key, s] {
            const QByteArray bytes = s->readAll();
            std::lock_guard lock(mutex);
            endpoints[key].received += bytes;
            endpoints[key].closed = true;
            s->deleteLater();
        });
        if (!sink.sendOnConnect.isEmpty())
            s->write(sink.sendOnConnect);
        if (sink.closeAfterSend)
            halfCloseWhenSent(s);
        if (sink.keepSending)
            keepSending(s);
    }

    void dial(const QString& name, const QString& ip, quint16 port, const StandIns::Sink& sink)
    {
        Endpoint ep;
        ep.kind = Kind::Sink;
        ep.sink = sink;
        {
            std::lock_guard lock(mutex);
            endpoints.insert(name, ep);
        }
        auto* s = new QTcpSocket(this);
        QObject::connect(s, &QTcpSocket::connected, s, [this, name, s] { serveSink(name, s); });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, name, s] {
            if (s->state() != QAbstractSocket::UnconnectedState)
                return;
            std::lock_guard lock(mutex);
            endpoints[name].closed = true;
        });
        s->connectToHost(QHostAddress(ip), port);
    }

    static void halfCloseWhenSent(QTcpSocket* s)
    {
        auto check = [s] {
            if (s->bytesToWrite() == 0 && !s->property("halfClosed").toBool()) {
                s->setProperty("halfClosed", true);
                kestal::platform::halfCloseSocket(s->socketDescriptor());
            }
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, check);
        check();
    }

    // On a timer, and with every piece received.
    static void keepSending(QTcpSocket* s)
    {
        auto fill = [s] {
            if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 64 * 1024)
                s->write(QByteArray(16 * 1024, 'f'));
        };
        auto* timer = new QTimer(s);
        QObject::connect(timer, &QTimer::timeout, s, fill);
        QObject::connect(s, &QTcpSocket::readyRead, s, fill);
        timer->start(1);
    }
};

StandIns::StandIns()
    : m_thread(new QThread)
    , m_worker(new StandInWorker)
{
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

StandIns::~StandIns()
{
    handover::callAndWait(m_worker, [this] { delete m_worker; });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool StandIns::http(const QString& ip, quint16 port, const HttpReply& reply)
{
    return httpSequence(ip, port, { reply });
}

bool StandIns::httpSequence(const QString& ip, quint16 port, const QList<HttpReply>& replies)
{
    Endpoint ep;
    ep.kind = Kind::Http;
    ep.replies = replies;
    bool ok = false;
    handover::callAndWait(m_worker, [&] { ok = m_worker->bind(ip, port, ep); });
    return ok;
}

bool StandIns::line(const QString& ip, quint16 port, const LineReply& reply)
{
    Endpoint ep;
    ep.kind = Kind::Line;
    ep.lineReply = reply;
    bool ok = false;
    handover::callAndWait(m_worker, [&] { ok = m_worker->bind(ip, port, ep); });
    return ok;
}

bool StandIns::sink(const QString& ip, quint16 port, const Sink& sink)
{
    Endpoint ep;
    ep.kind = Kind::Sink;
    ep.sink = sink;
    bool ok = false;
    handover::callAndWait(m_worker, [&] { ok = m_worker->bind(ip, port, ep); });
    return ok;
}

void StandIns::close(const QString& ip, quint16 port)
{
    handover::callAndWait(m_worker, [&] {
        std::lock_guard lock(m_worker->mutex);
        const Endpoint ep = m_worker->endpoints.take(keyOf(ip, port));
        if (ep.server) {
            ep.server->close();
            ep.server->deleteLater();
        }
    });
}

QString StandIns::dial(const QString& ip, quint16 port, const Sink& sink)
{
    static std::atomic_int dialled { 0 };
    const QString name = u"dial#%1"_s.arg(++dialled);
    handover::callAndWait(m_worker, [&] { m_worker->dial(name, ip, port, sink); });
    return name;
}

QByteArray StandIns::receivedBy(const QString& name) const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->endpoints.value(name).received;
}

bool StandIns::closedFor(const QString& name) const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->endpoints.value(name).closed;
}

QList<StandIns::Request> StandIns::requests(const QString& ip, quint16 port) const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->endpoints.value(keyOf(ip, port)).requests;
}

int StandIns::connections(const QString& ip, quint16 port) const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->endpoints.value(keyOf(ip, port)).connections;
}

QByteArray StandIns::received(const QString& ip, quint16 port) const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->endpoints.value(keyOf(ip, port)).received;
}

void StandIns::clearRecords()
{
    std::lock_guard lock(m_worker->mutex);
    for (Endpoint& ep : m_worker->endpoints) {
        ep.requests.clear();
        ep.connections = 0;
        ep.served = 0;
        ep.received.clear();
    }
}
