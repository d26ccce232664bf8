#include "dev/DevRoomLink.h"

#include "dev/DevRoom.h"
#include "livekit/Room.h"
#include "livekit/RoomDelegate.h"
#include "livekit/Sdk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int resumeAttempts = 15;
constexpr int resumeIntervalMs = 200;

} // namespace

DevRoomLink::DevRoomLink(DevRoom& room)
    : m_room(room)
{
}

void DevRoomLink::start(const QString& host, quint16 port, const QString& token, JoinDone done)
{
    m_host = host;
    m_port = port;
    m_token = token;
    m_done = std::move(done);
    m_state = State::Joining;
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &DevRoomLink::openSocket);
    openSocket();
}

void DevRoomLink::openSocket()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &DevRoomLink::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &DevRoomLink::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &DevRoomLink::onSocketGone);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &DevRoomLink::onSocketGone);
    m_socket->connectToHost(m_host, m_port);
}

void DevRoomLink::onConnected()
{
    if (m_state == State::Joining)
        sendNow(QJsonObject { { "op", "join" }, { "token", m_token } });
    else if (m_state == State::Reconnecting)
        sendNow(QJsonObject { { "op", "resume" }, { "session", m_session } });
}

void DevRoomLink::sendNow(const QJsonObject& message)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void DevRoomLink::leave()
{
    const bool wasJoined = m_state == State::Joined;
    m_state = State::Closed;
    m_retry->stop();
    if (!m_socket)
        return;
    if (wasJoined) {
        sendNow(QJsonObject { { "op", "leave" } });
        m_socket->flush();
        m_socket->waitForBytesWritten(500);
    }
    m_socket->disconnect(this);
    m_socket->abort();
}

void DevRoomLink::onReadyRead()
{
    while (m_socket && m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            handle(doc.object());
    }
}

void DevRoomLink::handle(const QJsonObject& message)
{
    const QString op = message.value("op").toString();
    if (m_state == State::Joining) {
        if (op == "joined") {
            m_session = message.value("session").toString();
            m_room.setJoined(message);
            m_state = State::Joined;
            livekit::log(
                livekit::LogLevel::Info, "dev", "joined as " + message.value("identity").toString().toStdString());
            finishJoin(JoinOutcome::Joined, {});
        } else if (op == "refused") {
            finishJoin(JoinOutcome::Refused, message.value("reason").toString());
        } else if (op == "error") {
            finishJoin(JoinOutcome::Failed, message.value("message").toString());
        }
        return;
    }
    if (m_state == State::Reconnecting) {
        if (op == "resumed") {
            m_state = State::Joined;
            m_attempts = 0;
            m_room.replaceRemotes(message.value("participants").toArray());
            livekit::log(livekit::LogLevel::Info, "dev", "connection resumed");
            m_room.owner().deliver([room = &m_room.owner()](livekit::RoomDelegate& d) { d.onReconnected(*room); });
        } else if (op == "refused") {
            giveUp();
        }
        return;
    }
    if (m_state != State::Joined)
        return;
    if (op == "disconnected") {
        m_state = State::Closed;
        const auto reason = livekit::DisconnectReason(message.value("reason").toInt(0));
        m_socket->disconnect(this);
        m_socket->abort();
        m_room.owner().deliver([reason](livekit::RoomDelegate& d) { d.onDisconnected(reason); });
        return;
    }
    m_room.handleEvent(message);
}

void DevRoomLink::finishJoin(JoinOutcome outcome, const QString& message)
{
    if (outcome != JoinOutcome::Joined) {
        m_state = State::Closed;
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }
    if (m_done) {
        auto done = std::move(m_done);
        m_done = nullptr;
        done(outcome, message);
    }
}

void DevRoomLink::onSocketGone()
{
    switch (m_state) {
    case State::Joining:
        finishJoin(JoinOutcome::Refused, m_socket ? m_socket->errorString() : QString());
        break;
    case State::Joined:
        m_state = State::Reconnecting;
        m_attempts = 0;
        livekit::log(livekit::LogLevel::Info, "dev", "connection lost, resuming");
        m_room.owner().deliver([](livekit::RoomDelegate& d) { d.onReconnecting(); });
        retryResume();
        break;
    case State::Reconnecting:
        retryResume();
        break;
    default:
        break;
    }
}

void DevRoomLink::retryResume()
{
    if (m_retry->isActive())
        return;
    if (++m_attempts > resumeAttempts) {
        giveUp();
        return;
    }
    m_retry->start(resumeIntervalMs);
}

void DevRoomLink::giveUp()
{
    m_state = State::Closed;
    m_retry->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    livekit::log(livekit::LogLevel::Warn, "dev", "could not resume the connection");
    m_room.owner().deliver([](livekit::RoomDelegate& d) { d.onDisconnected(livekit::DisconnectReason::JoinFailure); });
}
