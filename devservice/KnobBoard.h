#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Fault knobs that the control channel sets and the areas consume.
//
// A knob names an area, optionally a path ("/api/x", or a prefix ending in
// "*") and a method, an action and how many requests it applies to
// ("count", default 1; -1 for every request until reset). Actions:
//   fail    answer "status" (default 503) with "body" instead of serving
//   answer  answer "status" with "body" (and "contentType") instead of serving;
//           with "contentLength": false the body ends with the connection
//           instead of a Content-Length
//   tamper  serve, then let the area break the answer ("mode" is area-specific)
//   delay   wait "ms" before answering
//   hang    never answer; the connection stays open
//   drop    close the connection after "bytes" body bytes (default: half)
//   stall   stop sending after "bytes" body bytes, keep the connection open
// Each request takes at most one knob of each action, the oldest first.
struct Knob {
    int id = 0;
    QString area;
    QString path;
    QString method;
    QString action;
    int count = 1;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    int ms = 0;
    qint64 bytes = -1;
    QJsonObject definition; // as given, for area-specific options

    bool matches(const QString& area, const QByteArray& method, const QByteArray& path) const;
    QJsonObject toJson() const;
};

struct KnobHits {
    std::optional<Knob> respond; // fail or answer
    std::optional<Knob> tamper;
    std::optional<Knob> delay;
    std::optional<Knob> hang;
    std::optional<Knob> drop;
    std::optional<Knob> stall;

    bool any() const { return respond || tamper || delay || hang || drop || stall; }
    QStringList names() const;
};

class KnobBoard {
public:
    // Adds a knob from its JSON form; returns an error text, empty on success.
    QString add(const QJsonObject& definition, int* id = nullptr);
    KnobHits take(const QString& area, const QByteArray& method, const QByteArray& path);
    QJsonArray list() const;
    void clear();

private:
    QList<Knob> m_knobs;
    int m_nextId = 1;
};
