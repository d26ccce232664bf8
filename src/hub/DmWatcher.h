// Polls the hub's direct-message summary every 30 s: the unread total after
// every successful poll, and the message sound when it has grown.
#pragma once

#include "hub/HubPoller.h"

#include <QHash>

class DmWatcher : public HubPoller {
    Q_OBJECT

public:
    DmWatcher(const QString& baseUrl, QObject* parent = nullptr);

    // Back to idle; the next start's first successful poll only primes again.
    void stop();
    void poll() override;

signals:
    void summaryChanged(int total);

private:
    void onReply(int epoch, bool ok, int status, const QJsonDocument& document);

    QHash<QString, int> unread;
    bool primed = false;
    // Counts the stops: an answer to a poll sent before the last stop is
    // dropped, so a stopped watcher signals nothing and a late answer cannot
    // prime the next start.
    int epoch = 0;
};
