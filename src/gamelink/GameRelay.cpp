// The local game relay: two loopback listeners, each connection carried byte
// for byte to the matching port of the chosen gateway. Listeners and pairs
// live on the relay's own threads; each pair stays on one thread for its
// whole life, so its two sockets never need a lock.
#include "GameRelay.h"

#include "GameLink.h"

#include "base/HandOver.h"
#include "platform/SocketHalfClose.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 kLocalPorts[2] = { 3724, 8085 };
constexpr quint16 kGatewayPorts[2] = { 3730, 8086 };
constexpr int kBindTries = 5;
constexpr int kBindPauseMs = 200;
// How long the side that stays may take to send what it still holds, and how
// long its peer then has to read to the end and close.
constexpr int kDrainLimitMs = 5000;
constexpr int kLingerMs = 5000;
constexpr char kHalfClosed[] = "kestalHalfClosed";
// The relay's sockets are unbuffered: a read is one read of the system's,
// straight into the thread's buffer, and a write goes to the system at once,
// Qt keeping only what the peer did not take. A QTcpSocket buffers (one made
// from an accepted descriptor whatever the open mode says) and asked the
// system how much was waiting before every read, a third call beside the read
// and the write for each of a game's small packets: one connection then moved
// less than socat does. A plain QAbstractSocket of the TCP type is unbuffered.
// A read fills at most a chunk; one that comes back short has emptied what
// the system held, so the next waits for the next wake-up. The thread's one
// buffer is never given back: blocks made for each read and freed at the end
// of a heap go back to the system at once under the launcher's heap limits,
// which once cost most of the relay's time.
constexpr qint64 kChunk = 64 * 1024;
constexpr QIODevice::OpenMode kRelayMode = QIODevice::ReadWrite | QIODevice::Unbuffered;
// A receiver slower than its sender makes the relay stop reading (and TCP
// then slows the sender) instead of buffering without bound; the system's
// own socket buffers hold far more than this.
constexpr qint64 kHighWater = 64 * 1024;
// How long a quitting application waits for each relay thread.
constexpr int kThreadStopMs = 2000;

void tune(QAbstractSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

// Moves what one side has received to the other through the thread's buffer,
// until the other side holds kHighWater: then reading pauses (Qt stops
// watching the socket and the system's buffers fill, which slows the sender)
// until the other side has written some (its bytesWritten calls this again).
// An unbuffered socket reports neither the end of its stream nor a failed
// write by a signal: the side that ended is returned, else nullptr.
QAbstractSocket* forward(QAbstractSocket* from, QAbstractSocket* to, char* buffer)
{
    // Nothing moves while the gateway is still being reached: an unbuffered
    // socket cannot take a write before it is connected, and what the game
    // sends meanwhile waits in the system (its connected calls this again).
    if (from->state() != QAbstractSocket::ConnectedState || to->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    while (to->bytesToWrite() < kHighWater) {
        const qint64 got = from->read(buffer, kChunk);
        if (got < 0)
            return from;
        if (got > 0 && to->write(buffer, got) < 0)
            return to;
        if (got < kChunk)
            break;
    }
    return nullptr;
}

// Reads and drops whatever a socket has received; true once its stream has
// ended.
bool discardInput(QAbstractSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return socket->state() == QAbstractSocket::UnconnectedState;
    char sink[4096];
    qint64 got = 0;
    while ((got = socket->read(sink, sizeof sink)) == qint64(sizeof sink)) { }
    return got < 0;
}

// Ends a socket whose partner has gone, without losing what it still has to
// send. Closing it outright while its peer is still sending would make the
// system reset the connection, and the peer would lose whatever it had not
// read yet (a gateway's last packets). So once the write buffer has gone out
// only the sending side is closed: the peer reads to the end, and what it
// still sends is dropped until it closes too or the limit passes.
void finishGracefully(QAbstractSocket* socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    limit->start(kDrainLimitMs);
    auto halfCloseWhenDrained = [socket, limit] {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0
            || socket->property(kHalfClosed).toBool())
            return;
        socket->setProperty(kHalfClosed, true);
        if (!kestal::platform::halfCloseSocket(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        limit->start(kLingerMs);
    };
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
        if (discardInput(socket))
            socket->deleteLater();
    });
    QObject::connect(socket, &QAbstractSocket::connected, socket, halfCloseWhenDrained);
    QObject::connect(socket, &QIODevice::bytesWritten, socket, halfCloseWhenDrained);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    if (discardInput(socket)) {
        socket->deleteLater();
        return;
    }
    halfCloseWhenDrained();
}

} // namespace

// Hands each accepted connection to a relay loop instead of queueing a socket
// on the listener's own thread.
class RelayListener : public QTcpServer {
public:
    RelayListener(GameRelay* relay, int route, QObject* parent)
        : QTcpServer(parent)
        , relay(relay)
        , route(route)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { relay->dispatch(descriptor, route); }

private:
    GameRelay* relay;
    int route;
};

// One relay thread's share: its pairs and, on the first loop, the listeners.
class RelayLoop : public QObject {
public:
    explicit RelayLoop(GameRelay* relay)
        : relay(relay)
    {
    }

    bool listenBoth(const std::atomic_bool* cancel);
    void adopt(qintptr descriptor, int route, const QString& host);
    // After the thread's event loop has ended, on that thread.
    void closeAll();

private:
    void upstreamFailed(QAbstractSocket* client, QAbstractSocket* upstream, QAbstractSocket::SocketError e);
    void reapConn(QAbstractSocket* client, QAbstractSocket* closing);
    void closeListeners();

    GameRelay* relay;
    RelayListener* listeners[2] = { nullptr, nullptr };
    QList<GameLink::Conn> conns;
    // Every pair of this thread copies through it, one read at a time.
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kChunk);
};

// Runs its loop's event loop, then closes what is left there, so every
// socket and timer ends on the thread that made it.
class RelayThread : public QThread {
public:
    explicit RelayThread(RelayLoop* loop)
        : loop(loop)
    {
    }

protected:
    void run() override
    {
        exec();
        loop->closeAll();
    }

private:
    RelayLoop* loop;
};

bool RelayLoop::listenBoth(const std::atomic_bool* cancel)
{
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (listeners[0] && listeners[1] && listeners[0]->isListening() && listeners[1]->isListening())
        return true;
    closeListeners();
    for (int route = 0; route < 2; ++route) {
        RelayListener* server = nullptr;
        for (int attempt = 0; attempt < kBindTries; ++attempt) {
            if (cancelled())
                break;
            server = new RelayListener(relay, route, this);
            if (server->listen(QHostAddress(QHostAddress::LocalHost), kLocalPorts[route]))
                break;
            delete server;
            server = nullptr;
            QThread::msleep(kBindPauseMs);
        }
        if (!server) {
            closeListeners();
            return false;
        }
        listeners[route] = server;
    }
    return true;
}

void RelayLoop::closeListeners()
{
    for (RelayListener*& listener : listeners) {
        delete listener;
        listener = nullptr;
    }
}

void RelayLoop::adopt(qintptr descriptor, int route, const QString& host)
{
    auto* client = new QAbstractSocket(QAbstractSocket::TcpSocket, this);
    if (!client->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, kRelayMode)) {
        // Only a descriptor that is no socket fails here, never one that
        // accept() has just returned.
        qDebug() << "[GameLink] relay cannot take a connection:" << client->errorString();
        delete client;
        return;
    }
    auto* upstream = new QAbstractSocket(QAbstractSocket::TcpSocket, this);
    tune(client);
    tune(upstream);
    conns.append(GameLink::Conn { client, upstream });
    relay->pairOpened();

    char* through = buffer.get();
    const auto up = [this, client, upstream, through] {
        if (QAbstractSocket* ended = forward(client, upstream, through))
            reapConn(client, ended);
    };
    const auto down = [this, client, upstream, through] {
        if (QAbstractSocket* ended = forward(upstream, client, through))
            reapConn(client, ended);
    };
    connect(client, &QIODevice::readyRead, upstream, up);
    connect(upstream, &QIODevice::readyRead, client, down);
    connect(upstream, &QIODevice::bytesWritten, client, up);
    connect(client, &QIODevice::bytesWritten, upstream, down);
    connect(client, &QAbstractSocket::disconnected, this, [this, client] { reapConn(client, client); });
    connect(upstream, &QAbstractSocket::disconnected, this, [this, client, upstream] { reapConn(client, upstream); });
    connect(upstream, &QAbstractSocket::errorOccurred, this,
        [this, client, upstream](QAbstractSocket::SocketError e) { upstreamFailed(client, upstream, e); });
    // Options set before the connect may not reach the new descriptor.
    connect(upstream, &QAbstractSocket::connected, upstream, [upstream, up] {
        tune(upstream);
        up();
    });

    upstream->connectToHost(host, kGatewayPorts[route], kRelayMode, QAbstractSocket::AnyIPProtocol);
}

void RelayLoop::upstreamFailed(QAbstractSocket* client, QAbstractSocket* upstream, QAbstractSocket::SocketError e)
{
    const bool unreachable = e == QAbstractSocket::ConnectionRefusedError || e == QAbstractSocket::HostNotFoundError
        || e == QAbstractSocket::SocketTimeoutError || e == QAbstractSocket::NetworkError;
    if (unreachable)
        relay->gatewayHooks().unreachable();
    reapConn(client, upstream);
}

void RelayLoop::reapConn(QAbstractSocket* client, QAbstractSocket* closing)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < conns.size(); ++i) {
        if (conns.at(i).client == client) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const GameLink::Conn pair = conns.takeAt(index);
    relay->pairClosed();
    QObject::disconnect(pair.client, nullptr, nullptr, nullptr);
    QObject::disconnect(pair.upstream, nullptr, nullptr, nullptr);
    // Whatever one side has already received still goes to the other before
    // that one closes: a gateway's last packet is often followed at once by
    // its close.
    const auto connected
        = [](const QAbstractSocket* socket) { return socket->state() == QAbstractSocket::ConnectedState; };
    if (pair.upstream != closing && connected(pair.client) && pair.client->bytesAvailable() > 0
        && connected(pair.upstream))
        pair.upstream->write(pair.client->readAll());
    if (pair.client != closing && connected(pair.upstream) && pair.upstream->bytesAvailable() > 0
        && connected(pair.client))
        pair.client->write(pair.upstream->readAll());
    for (QAbstractSocket* socket : { pair.client, pair.upstream }) {
        if (socket == closing)
            socket->deleteLater();
        else
            finishGracefully(socket);
    }
}

void RelayLoop::closeAll()
{
    closeListeners();
    // Cut every connection first, so no socket's last signals reach a
    // partner that is already gone.
    const QObjectList children = this->children();
    for (QObject* child : children)
        QObject::disconnect(child, nullptr, nullptr, nullptr);
    for (QObject* child : children) {
        if (auto* socket = qobject_cast<QAbstractSocket*>(child))
            socket->abort();
        delete child;
    }
    for (qsizetype i = 0; i < conns.size(); ++i)
        relay->pairClosed();
    conns.clear();
}

GameRelay::GameRelay(Gateways hooks, int count)
    : gateways(std::move(hooks))
    , threadCount(std::max(1, count))
{
    for (int i = 0; i < threadCount; ++i) {
        auto* loop = new RelayLoop(this);
        auto thread = std::make_unique<RelayThread>(loop);
        thread->setObjectName(u"gamelink-relay-%1"_s.arg(i));
        loop->moveToThread(thread.get());
        loops.push_back(loop);
        threads.push_back(std::move(thread));
    }
}

GameRelay::~GameRelay()
{
    shutdown();
    for (size_t i = 0; i < threads.size(); ++i) {
        // A thread that did not stop in time still runs its loop: leave both.
        if (threads[i]->isRunning()) {
            (void)threads[i].release();
            continue;
        }
        delete loops[i];
    }
}

void GameRelay::startThreads()
{
    std::lock_guard lock(startMutex);
    if (started.load() || stopped.load())
        return;
    for (const std::unique_ptr<QThread>& thread : threads)
        thread->start();
    started.store(true);
}

bool GameRelay::listen(const std::atomic_bool* cancel)
{
    startThreads();
    if (stopped.load() || !started.load())
        return false;
    RelayLoop* first = loops.front();
    if (QThread::currentThread() == first->thread())
        return first->listenBoth(cancel);
    bool ok = false;
    if (!handover::callAndWait(
            first, [&ok, first, cancel] { ok = first->listenBoth(cancel); }, [this] { return stopped.load(); }))
        return false;
    return ok;
}

void GameRelay::dispatch(qintptr descriptor, int route)
{
    RelayLoop* loop = loops[nextLoop.fetch_add(1) % loops.size()];
    // The gateway is chosen at accept time: pairs already open keep theirs
    // when the order changes later.
    const QString host = gateways.current();
    if (QThread::currentThread() == loop->thread()) {
        loop->adopt(descriptor, route, host);
        return;
    }
    handover::post(loop, [loop, descriptor, route, host] { loop->adopt(descriptor, route, host); });
}

void GameRelay::shutdown()
{
    {
        std::lock_guard lock(startMutex);
        if (stopped.exchange(true) || !started.load())
            return;
    }
    for (const std::unique_ptr<QThread>& thread : threads)
        thread->quit();
    for (const std::unique_ptr<QThread>& thread : threads)
        thread->wait(QDeadlineTimer(kThreadStopMs));
}
