// Receives a hosted game server's log on a loopback UDP port ("+logaddress"),
// turns every datagram into a match event, and tallies kills and deaths.
#pragma once

#include "stats/MatchLogParser.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

class QUdpSocket;

struct StatsSnapshot {
    QMap<QString, int> kills; // by the killer's uid
    QMap<QString, int> deaths; // by the dead player's uid
    int dropped = 0; // flood and garbage
    QString reason;
};
Q_DECLARE_METATYPE(StatsSnapshot)

class MatchLogCollector : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxDatagramBytes = 4096;
    static constexpr int kMaxPerSecond = 200;
    static constexpr int kUnparsedAllowance = 100;

    explicit MatchLogCollector(QObject* parent = nullptr);

    // Binds 127.0.0.1 on a port the system picks and, when `args` is given,
    // replaces it with {"+logaddress", "127.0.0.1", port}. Already running:
    // true with `args` untouched.
    bool start(QStringList* args);
    void stop(const QString& reason);

    bool isRunning() const { return running; }
    quint16 localPort() const { return port; }
    const StatsSnapshot& stats() const { return snapshot; }

signals:
    void eventReceived(const MatchEvent& event);
    void ended(const StatsSnapshot& snapshot);

private slots:
    void onReadyRead();

private:
    void take(const QByteArray& datagram);

    QUdpSocket* socket = nullptr;
    bool running = false;
    quint16 port = 0;
    int sequence = 0;
    int unparsed = 0;
    QList<qint64> window; // arrivals of the last second, oldest first
    StatsSnapshot snapshot;
};
