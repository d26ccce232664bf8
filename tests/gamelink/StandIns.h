// Scripted stand-ins for the servers the game link talks to (discovery, the
// gateways' presence, probe and relay ports), on a thread of their own so the
// blocking code under test can run on the test's thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class StandInWorker;
class QThread;

class StandIns {
public:
    struct HttpReply {
        int status = 200;
        QByteArray body;
        bool hang = false; // accept and read, never answer
        int delayMs = 0;
    };
    struct LineReply {
        QList<QPair<int, QByteArray>> chunks; // (pause before, bytes)
        bool closeAfter = true;
    };
    // Records what arrives. Closes like a careful peer: only its sending side
    // once everything has gone out, then it reads on until the other closes.
    struct Sink {
        QByteArray sendOnConnect;
        bool closeAfterSend = false;
        bool keepSending = false; // filler, for as long as the connection lasts
        bool echo = false; // sends back what arrives
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    StandIns();
    ~StandIns();

    // Each call (re)binds ip:port and sets what it answers; false when the
    // address cannot be bound.
    bool http(const QString& ip, quint16 port, const HttpReply& reply);
    // Replies used one per request, the last one repeated.
    bool httpSequence(const QString& ip, quint16 port, const QList<HttpReply>& replies);
    bool line(const QString& ip, quint16 port, const LineReply& reply);
    bool sink(const QString& ip, quint16 port, const Sink& sink);
    void close(const QString& ip, quint16 port);
    // Connects from the stand-ins' thread to ip:port and behaves there as a
    // sink does (a game client, say); the name returned reads back what it
    // received and whether its connection has ended.
    QString dial(const QString& ip, quint16 port, const Sink& sink);
    QByteArray receivedBy(const QString& name) const;
    bool closedFor(const QString& name) const;

    QList<Request> requests(const QString& ip, quint16 port) const;
    int connections(const QString& ip, quint16 port) const;
    QByteArray received(const QString& ip, quint16 port) const;
    void clearRecords();

private:
    QThread* m_thread = nullptr;
    StandInWorker* m_worker = nullptr;
};
