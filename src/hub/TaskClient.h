// The hub's tasks and reward tracks: the whole task state in one call, and
// claiming rewards one by one or all at once.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

// One task; the same record serves daily, weekly and growth tasks.
struct DailyTaskRow {
    QString code;
    QString name;
    int target = 0;
    int progress = 0;
    int sparks = 0;
    int coins = 0;
    bool done = false;
    bool claimed = false;
};

// One tier of a track: the weekly sparks chest or a daily gift track.
struct TrackTierRow {
    QString code;
    int need = 0;
    int coins = 0;
    bool claimed = false;
    bool reachable = false;
};

// The signed-in user's whole task state.
struct TaskSnapshot {
    QString period_day;
    QString period_week;
    int week_sparks = 0;
    QList<DailyTaskRow> daily;
    QList<TrackTierRow> track;
    QList<DailyTaskRow> weekly;
    QList<DailyTaskRow> growth;
    QList<TrackTierRow> charm;
    QList<TrackTierRow> power;
    int charm_value = 0;
    int power_value = 0;
};

class TaskClient : public QObject {
    Q_OBJECT

public:
    using ClaimCallback = std::function<void(bool ok, int coins, int sparksAdded, const QString& message)>;

    TaskClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QString baseUrl;

public:
    // The hub Bearer token, written by the owner; empty sends none.
    QString token;

    // Callbacks run once, later, on the GUI thread; ok only on HTTP 200.
    void my(std::function<void(bool ok, const TaskSnapshot& snapshot, const QString& message)> callback);
    // A task or a track tier by its code, sent trimmed (case unchanged).
    void claim(const QString& code, ClaimCallback callback);
    void claimAll(ClaimCallback callback);

    // Reading of the 200 reply; no row is dropped.
    static TaskSnapshot readSnapshot(const QByteArray& body);

private:
    QNetworkRequest authorizedRequest(const QUrl& url) const;
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
        const std::function<void(int status, const QByteArray& body)>& handler);
    QString mapError(int status, const QByteArray& body) const;
    void claimAt(const QString& path, const QByteArray& body, ClaimCallback callback);

    QNetworkAccessManager* manager;
};
