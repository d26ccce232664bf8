// Polls the hub's direct-message summary every 30 s: the unread total after
// every successful poll, and the message sound when it has grown.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QJsonDocument;
class QTimer;
class StatsUploader;

class DmWatcher : public QObject {
    Q_OBJECT

public:
    DmWatcher(const QString& baseUrl, QObject* parent = nullptr);

    // Ignored for an empty token. Otherwise the token is kept for the next
    // polls; an idle watcher polls at once and starts its timer.
    void start(const QString& token);
    // Back to idle; the next start's first successful poll only primes again.
    void stop();
    void poll();

signals:
    void summaryChanged(int total);

private:
    void onReply(int epoch, bool ok, int status, const QJsonDocument& document);

    StatsUploader* uploader;
    QTimer* timer;
    QString token;
    QHash<QString, int> unread;
    bool primed = false;
    // Counts the stops: an answer to a poll sent before the last stop is
    // dropped, so a stopped watcher signals nothing and a late answer cannot
    // prime the next start.
    int epoch = 0;
};
