// One hosted match's events aggregated per player and reported once to the
// hub; a report that does not arrive waits in the outbox file
// "stats_outbox.json" and is sent again after the next start.
#pragma once

#include "stats/MatchLogParser.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

class GameSession;
class StatsUploader;
struct StatsSnapshot;

class MatchReporter : public QObject {
    Q_OBJECT

public:
    static constexpr int kOutboxLimit = 20;

    struct PlayerAgg {
        QString name;
        QString vip;
        QString team;
        int kills = 0;
        int deaths = 0;
        int tk = 0;
        bool bot = false;
    };

    MatchReporter(GameSession* session, StatsUploader* uploader, QObject* parent = nullptr);

    void beginMatch();
    void ingestEvent(const MatchEvent& event);
    void report(bool complete);
    void onIntermissionSeen();
    void onCollectorEnded(const StatsSnapshot& snapshot);
    void drainOutbox();

    bool hasActiveMatch() const { return active; }
    bool isReported() const { return m_reported; }
    QString outboxPath() const { return m_outboxPath; }
    // The body that report() would post now.
    QJsonObject buildReport(bool complete) const;

signals:
    void reported(bool ok, bool);

private:
    QJsonArray outboxLoad() const;
    void outboxPush(const QString& sid, const QJsonObject& body);
    void outboxRemove(const QString& sid, qint64 epoch);
    void outboxSave(const QJsonArray& entries) const;
    PlayerAgg& player(const QString& uid) { return players[uid]; }
    // Kills, deaths and team scores back to zero, as a restart leaves them.
    void resetTallies();

    GameSession* session;
    StatsUploader* uploader;
    bool active = false;
    bool m_reported = false;
    qint64 startTime = 0;
    int scoreCt = 0;
    int scoreT = 0;
    QMap<QString, PlayerAgg> players;
    bool resetAtRoundStart = false; // a restart is under way
    QString m_outboxPath;
};
