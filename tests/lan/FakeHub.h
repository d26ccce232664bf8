// A recorded-reply hub for the session tests: a plain HTTP server on
// 127.0.0.1 that answers each path with the replies queued for it (the last
// one repeats) and keeps every request it received.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

struct FakeReply {
    FakeReply(int status = 204, const QByteArray& body = {}, const QList<QPair<QByteArray, QByteArray>>& headers = {},
        bool hang = false, int delayMs = 0)
        : status(status)
        , body(body)
        , headers(headers)
        , hang(hang)
        , delayMs(delayMs)
    {
    }
    int status;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang; // never answer
    int delayMs; // answer this much later
};

struct FakeRequest {
    QByteArray method;
    QString path; // without the query
    QString query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QJsonObject json() const;
};

class FakeHub : public QObject {
    Q_OBJECT

public:
    FakeHub();
    QString base() const;

    // Replies for a path, in order; the last one answers every later request.
    void reply(const QString& path, QList<FakeReply> replies);
    void reply(const QString& path, int status, const QByteArray& body = {}) { reply(path, { { status, body } }); }

    QList<FakeRequest> requests(const QString& path) const;
    int count(const QString& path) const { return int(requests(path).size()); }
    FakeRequest last(const QString& path) const;
    void clearLog() { m_log.clear(); }

private:
    void serve(class QTcpSocket* socket);
    QTcpServer m_server;
    QHash<QString, QList<FakeReply>> m_replies;
    QList<FakeRequest> m_log;
};
