#pragma once

#include "HubGames.h"
#include "HubRouter.h"
#include "HubTopic.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

class HubFields;

// Public game sessions: the lobby list, creating and joining (with a
// password, and taking a membership back by its member token or by the
// machine alone), probes, heartbeats, leaving, the room view with members
// and chat, the host's note, announcement and game, match start and end, and
// the match reports that feed the statistics.
//
// Every member call carries the member token of a membership that the Bearer
// user owns. A member whose heartbeats stop for longer than the member
// time-out is dropped; when the host goes, the longest-standing member
// becomes host (the host generation goes up and a running match ends); a
// session without members has ended. An ended session stays known for
// match reports and play time for a day, but is gone for everything else.
//
// State "sessions": "sessions" ([{id, game_id, host, host_name, note,
// announcement, creator_nickname, game_name, game_version, game_config
// (object; absent: none), password, visible, created_ms, last_active_ms,
// ended_ms (0: live), network_name, network_secret, relay_url,
// host_generation, next_chat_seq, members: [{user, member_token,
// machine_id, self_name, active, keep_alive (never times out), joined_ms,
// stay_start_ms, last_beat_ms, played_ms, credited_minutes}], matches:
// [{epoch, host, host_ip, map, ended_ms (0: running)}], chat: [{seq, kind,
// user, name, text, ts}]}]; a patch replaces the whole list; times may be
// given as "<name>_minutes_ago" in place of "<name>_ms"), "reports"
// ([{session_id, user, epoch, received_ms, report}]), "next_id",
// "member_timeout_ms", "list_limit", "relay_url" (what new sessions get).
// Refusals that the state cannot bring about come from the answer knobs.
class HubSessions : public HubTopic {
public:
    static constexpr qint64 kDefaultMemberTimeoutMs = 180 * 1000;
    static constexpr int kDefaultListLimit = 20;

    explicit HubSessions(HubContext& hub);

    QString key() const override { return QStringLiteral("sessions"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    // Play time of a membership of `userId` (an ended stay or session counts
    // too): grants at most `minutes`, and only minutes really spent in the
    // session that were not granted before. Otherwise the refusal (404 no
    // such session, 403 not that user's membership).
    HttpResponse creditPlaytime(
        const QString& sessionId, const QString& memberToken, int userId, qint64 minutes, int* granted);
    // The live session the user is in; 0 when none.
    qint64 currentSession(int userId);
    // The match reports received, oldest first, as the state keeps them.
    const QJsonArray& reports() const { return m_reports; }

private:
    struct Member {
        int userId = 0;
        QString memberToken;
        QString machineId;
        QString selfName;
        bool active = true;
        bool keepAlive = false;
        qint64 joinedMs = 0;
        qint64 stayStartMs = 0;
        qint64 lastBeatMs = 0;
        qint64 playedMs = 0; // closed stays
        int creditedMinutes = 0;
    };
    struct Match {
        qint64 epoch = 0; // its start time on the hub's clock, in ms
        int hostUserId = 0;
        QString hostIp;
        QString map;
        qint64 endedMs = 0;
    };
    struct ChatLine {
        qint64 seq = 0;
        QString kind;
        int userId = 0;
        QString name;
        QString text;
        QString ts;
    };
    struct Session {
        qint64 id = 0;
        QString gameId;
        int hostUserId = 0;
        QString hostName;
        QString note;
        QString announcement;
        QString creatorNickname;
        QString gameName;
        QString gameVersion;
        bool hasConfig = false;
        QJsonObject gameConfig;
        QString password;
        bool visible = true;
        qint64 createdMs = 0;
        qint64 lastActiveMs = 0;
        qint64 endedMs = 0;
        QString networkName;
        QString networkSecret;
        QString relayUrl;
        qint64 hostGeneration = 1;
        qint64 nextChatSeq = 1;
        QList<Member> members;
        QList<Match> matches;
        QList<ChatLine> chat;

        bool live() const { return endedMs == 0; }
        Match* running();
        const Match* running() const;
        Member* memberOf(int userId);
        int activeCount() const;
    };
    // A member call after its checks: the session and the caller's membership.
    struct Seat {
        Session* session = nullptr;
        Member* member = nullptr;
    };

    // HubSessionsRoutes.cpp: the lobby and the membership.
    HttpResponse list(HubCall& call);
    HttpResponse create(HubCall& call);
    HttpResponse join(HubCall& call);
    HttpResponse probe(HubCall& call);
    HttpResponse heartbeat(HubCall& call, Seat& at);
    HttpResponse leave(HubCall& call, Seat& at);
    // HubSessionsRoom.cpp: the room view and the host's calls.
    HttpResponse roomState(HubCall& call, Seat& at);
    HttpResponse chat(HubCall& call, Seat& at);
    HttpResponse note(HubCall& call, Seat& at);
    HttpResponse announcement(HubCall& call, Seat& at);
    HttpResponse changeGame(HubCall& call, Seat& at);
    HttpResponse start(HubCall& call);
    HttpResponse matchEnd(HubCall& call, Seat& at);
    HttpResponse matchReport(HubCall& call);

    // Ends stays whose heartbeats stopped, hands sessions on, drops sessions
    // that ended more than a day ago.
    void sweep();
    // The live session of path parameter 0, after a sweep; null when gone.
    Session* liveSession(const HubCall& call);
    Session* anySession(const QString& id);
    // The caller's active membership named by the body's member token, in
    // the live session of the path: 404 without the session, 401 when the
    // token is not the caller's active membership, 422 without a token.
    HttpResponse seat(HubCall& call, Seat* seat);
    // As seat(), and the caller must be the session's host (403).
    HttpResponse hostSeat(HubCall& call, Seat* seat);

    void endStay(Session& s, Member& m, qint64 atMs);
    // After a member left: a new host, or the end of the session.
    void settleHost(Session& s);
    void endSession(Session& s);
    void leaveOtherSessions(int userId, qint64 exceptId);
    void systemLine(Session& s, const QString& text);
    QString uniqueSelfName(const Session& s, int userId) const;
    int maxPlayers(const Session& s) const;
    // The enabled game of `gameId` with the body's "game_config" checked;
    // null with the refusal (the fields' fault, 422, or 404) otherwise.
    const HubGames::Game* chosenGame(
        const QString& gameId, const QJsonObject& body, HubFields& f, HttpResponse* refusal) const;

    QJsonObject credentials(const Session& s, const Member& m) const;
    QJsonObject matchState(const Session& s) const;
    QJsonObject summary(const Session& s) const;
    QJsonObject toJson(const Session& s) const;
    QString fromJson(const QJsonObject& o, Session* s) const;

    QList<Session> m_sessions;
    QJsonArray m_reports;
    qint64 m_nextId = 100001;
    qint64 m_memberTimeoutMs = kDefaultMemberTimeoutMs;
    int m_listLimit = kDefaultListLimit;
    QString m_relayUrl;
};
