// Polls the hub's friend list every 30 s and reports friends who came online.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QJsonDocument;
class QTimer;
class StatsUploader;

class FriendPresenceWatcher : public QObject {
    Q_OBJECT

public:
    FriendPresenceWatcher(const QString& baseUrl, QObject* parent = nullptr);

    // Ignored for an empty token. Otherwise the token is kept for the next
    // polls; an idle watcher polls at once and starts its timer. It polls
    // until it is destroyed.
    void start(const QString& token);
    void poll();

signals:
    // A friend online now who was not at the previous successful poll; the
    // first successful poll only records who is online.
    void friendOnline(const QString& name);

private:
    void onReply(bool ok, int status, const QJsonDocument& document);

    StatsUploader* uploader;
    QTimer* timer;
    QString token;
    QSet<QString> online;
    bool primed = false;
};
