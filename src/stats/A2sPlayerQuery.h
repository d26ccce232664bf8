// One A2S_PLAYER query of a game server (published A2S protocol), with the
// challenge round trip and a time-out. Deletes itself after `finished`.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QTimer;
class QUdpSocket;

class A2sPlayerQuery : public QObject {
    Q_OBJECT

public:
    struct PlayerInfo {
        QString name;
        int score = 0;
    };

    explicit A2sPlayerQuery(QObject* parent = nullptr);

    // `host` is an IP address in text form; `timeout` in milliseconds.
    void query(const QString& host, quint16 port, int timeout);

signals:
    void finished(bool ok, const QList<A2sPlayerQuery::PlayerInfo>& players, const QString& error);

private slots:
    void onReadyRead();
    void onTimeout();

private:
    void sendRequest();
    void finish(bool ok, const QList<PlayerInfo>& players, const QString& error);

    QUdpSocket* socket = nullptr;
    QTimer* timer = nullptr;
    QByteArray challenge;
    bool haveChallenge = false;
    QString host;
    quint16 port = 0;
    bool done = false;
};
Q_DECLARE_METATYPE(QList<A2sPlayerQuery::PlayerInfo>)
