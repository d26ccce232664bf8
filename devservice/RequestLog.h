#pragma once

#include "HttpRequest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What each area received, for tests to read back through the control channel.
// A record: area, method, target, path, query, headers (names in lower case),
// body (text when it is UTF-8), bodyBase64, peer, time (ms since the epoch),
// status, accepted, reason (why it was refused), knobs (the knobs that fired).
class RequestLog {
public:
    void append(const QString& area, const QJsonObject& record);
    // Also one line per record on standard error, for a person to follow.
    void setEcho(bool on) { m_echo = on; }
    QJsonArray records(const QString& area) const; // every area when empty
    void clear();

    static QJsonObject describe(const QString& area, const HttpRequest& request);

    static constexpr qsizetype kMaxRecordsPerArea = 5000;

private:
    QHash<QString, QJsonArray> m_records;
    QJsonArray m_all;
    bool m_echo = false;
};
