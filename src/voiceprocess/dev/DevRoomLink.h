#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class DevRoom;
class QTcpSocket;
class QTimer;

// The socket side of a dev room, living on the room's connection thread:
// join, then events in, commands out; a dropped connection is resumed with
// the session the service gave at join.
class DevRoomLink : public QObject {
    Q_OBJECT
public:
    enum class JoinOutcome { Joined, Refused, Failed };
    using JoinDone = std::function<void(JoinOutcome outcome, const QString& message)>;

    explicit DevRoomLink(DevRoom& room);

    void start(const QString& host, quint16 port, const QString& token, JoinDone done);
    void sendNow(const QJsonObject& message);
    void leave();

private:
    enum class State { Idle, Joining, Joined, Reconnecting, Closed };

    void openSocket();
    void onConnected();
    void onReadyRead();
    void onSocketGone();
    void handle(const QJsonObject& message);
    void finishJoin(JoinOutcome outcome, const QString& message);
    void retryResume();
    void giveUp();

    DevRoom& m_room;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_retry = nullptr;
    State m_state = State::Idle;
    QString m_host;
    quint16 m_port = 0;
    QString m_token;
    QString m_session;
    JoinDone m_done;
    int m_attempts = 0;
};
