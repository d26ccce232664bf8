#include "GameRelayTarget.h"

#include "GatewayContext.h"
#include "GatewaySettings.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace {

// Takes one LF-terminated line off the front of the buffer. Sets `tooLong`
// when the line, or what has arrived of it, is over the limit.
std::optional<QByteArray> takeLine(QByteArray& buffer, bool* tooLong)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        *tooLong = buffer.size() > GameRelayTarget::kMaxLine;
        return std::nullopt;
    }
    const QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    *tooLong = line.size() > GameRelayTarget::kMaxLine;
    return line;
}

bool validClientId(const QByteArray& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return re.match(QString::fromLatin1(id)).hasMatch();
}

} // namespace

GameRelayTarget::GameRelayTarget(GatewayContext& gateway, Route route, QObject* parent)
    : QObject(parent)
    , m_gateway(gateway)
    , m_route(route)
{
}

GameRelayTarget::~GameRelayTarget()
{
    close();
}

QString GameRelayTarget::routeName() const
{
    return m_route == Route::Logon ? QStringLiteral("logon") : QStringLiteral("world");
}

bool GameRelayTarget::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &GameRelayTarget::acceptPending);
    if (!m_server->listen(address, port)) {
        if (error)
            *error = QStringLiteral("%1 port %2: %3").arg(routeName()).arg(port).arg(m_server->errorString());
        return false;
    }
    return true;
}

quint16 GameRelayTarget::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void GameRelayTarget::close()
{
    const QList<Session*> sessions = m_sessions.values();
    m_sessions.clear();
    for (Session* session : sessions) {
        session->socket->disconnect(this);
        finish(session, QStringLiteral("gateway down"));
        session->socket->abort();
        delete session->socket;
        delete session;
    }
    if (m_server)
        m_server->close();
}

void GameRelayTarget::quitAll()
{
    for (Session* session : std::as_const(m_sessions)) {
        if (session->phase == Phase::Serving)
            quit(session);
    }
}

void GameRelayTarget::acceptPending()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* session = new Session;
        session->socket = socket;
        session->record = m_gateway.openConnection(
            routeName(), socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()));
        m_sessions.insert(socket, session);
        const int record = session->record;
        connect(socket, &QTcpSocket::bytesWritten, this,
            [this, record](qint64 n) { m_gateway.connection(record).bytesOut += n; });
        connect(socket, &QTcpSocket::readyRead, this, [this, session] { readFrom(session); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Session* s = m_sessions.take(socket);
            if (!s)
                return;
            finish(s, {});
            socket->deleteLater();
            delete s;
        });
        readFrom(session);
    }
}

void GameRelayTarget::readFrom(Session* session)
{
    const QByteArray data = session->socket->readAll();
    m_gateway.connection(session->record).bytesIn += data.size();
    // A hanging gateway swallows everything and answers nothing.
    if (m_gateway.settings().hang || session->phase == Phase::Done || session->phase == Phase::Serving)
        return;
    session->buffer += data;
    process(session);
}

void GameRelayTarget::process(Session* session)
{
    GatewayConnection& record = m_gateway.connection(session->record);
    bool tooLong = false;
    for (;;) {
        switch (session->phase) {
        case Phase::Hello: {
            const std::optional<QByteArray> line = takeLine(session->buffer, &tooLong);
            if (tooLong)
                return fail(session, QStringLiteral("line too long"));
            if (!line)
                return;
            const QList<QByteArray> parts = line->split(' ');
            if (parts.size() != 3 || parts[0] != "HELLO" || !validClientId(parts[1]))
                return fail(session, QStringLiteral("bad hello"));
            record.clientId = QString::fromLatin1(parts[1]);
            record.declaredRoute = QString::fromLatin1(parts[2]);
            if (record.declaredRoute != routeName())
                return fail(session, QStringLiteral("route mismatch"));
            session->phase = Phase::BulkHead;
            break;
        }
        case Phase::BulkHead: {
            const std::optional<QByteArray> line = takeLine(session->buffer, &tooLong);
            if (tooLong)
                return fail(session, QStringLiteral("line too long"));
            if (!line)
                return;
            bool ok = false;
            const qint64 n = line->startsWith("BULK ") ? line->mid(5).toLongLong(&ok) : -1;
            if (!ok || n < 0 || n > kMaxBulk)
                return fail(session, QStringLiteral("bad bulk"));
            record.bulkBytes = n;
            session->remaining = n;
            session->phase = Phase::Bulk;
            break;
        }
        case Phase::Bulk: {
            const qsizetype take = qsizetype(qMin<qint64>(session->remaining, session->buffer.size()));
            session->hash.addData(QByteArrayView(session->buffer).first(take));
            session->buffer.remove(0, take);
            session->remaining -= take;
            if (session->remaining > 0)
                return;
            session->phase = Phase::Sum;
            break;
        }
        case Phase::Sum: {
            const std::optional<QByteArray> line = takeLine(session->buffer, &tooLong);
            if (tooLong)
                return fail(session, QStringLiteral("line too long"));
            if (!line)
                return;
            const bool ok = line->startsWith("SUM ") && line->mid(4) == session->hash.result().toHex();
            record.checksumOk = ok ? 1 : 0;
            if (!ok)
                return fail(session, QStringLiteral("checksum"));
            return answer(session);
        }
        case Phase::Serving:
        case Phase::Done:
            return;
        }
    }
}

void GameRelayTarget::fail(Session* session, const QString& reason)
{
    m_gateway.connection(session->record).error = reason;
    session->phase = Phase::Done;
    session->socket->write("ERR " + reason.toLatin1() + '\n');
    session->socket->disconnectFromHost();
}

void GameRelayTarget::answer(Session* session)
{
    const GatewaySettings& settings = m_gateway.settings();
    if (m_route == Route::Logon) {
        session->phase = Phase::Done;
        session->socket->write("WORLD " + settings.worldAddress.toLatin1() + '\n');
        sendFinal(session);
        session->socket->disconnectFromHost();
        return;
    }
    session->phase = Phase::Serving;
    session->socket->write("OK\n");
    if (settings.worldHoldMs >= 0) {
        session->hold = new QTimer(session->socket);
        session->hold->setSingleShot(true);
        connect(session->hold, &QTimer::timeout, this, [this, session] { quit(session); });
        session->hold->start(settings.worldHoldMs);
    }
}

void GameRelayTarget::quit(Session* session)
{
    if (session->phase != Phase::Serving)
        return;
    session->phase = Phase::Done;
    m_gateway.connection(session->record).quitSent = true;
    session->socket->write("QUIT\n");
    sendFinal(session);
    session->socket->disconnectFromHost();
}

void GameRelayTarget::sendFinal(Session* session)
{
    QByteArray payload(m_gateway.settings().finalBytes, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::global();
    for (char& c : payload)
        c = char(random->bounded(256));
    const QByteArray sum = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    session->socket->write("BYE " + QByteArray::number(payload.size()) + '\n' + payload + "SUM " + sum + '\n');
    m_gateway.connection(session->record).finalSent = true;
}

void GameRelayTarget::finish(Session* session, const QString& error)
{
    GatewayConnection& record = m_gateway.connection(session->record);
    if (!record.open)
        return;
    record.open = false;
    record.closedMs = QDateTime::currentMSecsSinceEpoch();
    if (record.error.isEmpty()) {
        if (!error.isEmpty())
            record.error = error;
        else if (session->phase == Phase::Serving)
            record.error = QStringLiteral("client closed");
        else if (session->phase != Phase::Done)
            record.error = QStringLiteral("client closed early");
    }
}
