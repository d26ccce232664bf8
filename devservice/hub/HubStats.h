#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

// Match statistics: one record per reported match (the first report of a
// match counts; its players are tied to accounts by the names they had in
// the session), each player's record and rank, the leaderboard and the
// public player card. A match with bots counts as practice.
//
// State "stats": "matches" ([{id, session_id, epoch, status, is_practice,
// map, score_ct, score_t, duration_s, created_ms, players: [{raw_name,
// user (empty: no account), team, kills, deaths, tk, is_host}]}], oldest
// first), "next_id", "ranks" ([{name, at}]: the rank reached at that many
// matches, ascending from 0).
class HubStats : public HubTopic {
public:
    struct Tally {
        int matches = 0;
        int wins = 0;
        int losses = 0;
        int draws = 0;
        int kills = 0;
        int deaths = 0;
    };

    explicit HubStats(HubContext& hub);

    QString key() const override { return QStringLiteral("stats"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    // Takes the report of one match; `users` ties in-game names to accounts
    // and `hostName` is the name of the player who hosted it.
    void record(const QString& sessionId, qint64 epoch, const QString& map, qint64 createdMs, const QJsonObject& report,
        const QHash<QString, int>& users, const QString& hostName);
    Tally tally(int userId) const;

private:
    struct Player {
        QString rawName;
        int userId = 0;
        QString team;
        int kills = 0;
        int deaths = 0;
        int tk = 0;
        bool isHost = false;
    };
    struct Match {
        qint64 id = 0;
        QString sessionId;
        qint64 epoch = 0;
        QString status;
        bool practice = false;
        QString map;
        int scoreCt = 0;
        int scoreT = 0;
        int durationS = 0;
        qint64 createdMs = 0;
        QList<Player> players;

        QString winner() const;
        const Player* of(int userId) const;
    };
    struct Rank {
        QString name;
        int at = 0;
    };

    HttpResponse me(HubCall& call);
    HttpResponse leaderboard(HubCall& call);
    HttpResponse match(HubCall& call);
    HttpResponse profile(HubCall& call);

    // {name, next, next_at} for that many matches.
    QJsonObject rank(int matches) const;
    // The user's matches, newest first.
    QList<const Match*> matchesOf(int userId) const;

    QList<Match> m_matches;
    qint64 m_nextId = 1;
    QList<Rank> m_ranks;
};
