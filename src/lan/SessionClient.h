// The hub's public game sessions: listing, creating, joining, heartbeats,
// match and room state, chat and the host's edits. Every call returns at once
// and ends in exactly one callback on the client's thread.
#pragma once

#include "SessionRecords.h"
#include "hub/HubRequest.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

class SessionClient : public QObject {
    Q_OBJECT

public:
    struct MatchState {
        bool matchStarted = false;
        QString hostVirtualIp;
        qint64 matchStartedAt = 0;
    };
    struct RoomMember {
        QString name;
        bool isHost = false;
        int avatar = 0;
        int uid = 0;
        bool you = false;
    };
    struct RoomChatItem {
        qint64 seq = 0;
        QString kind;
        QString name;
        QString text;
        QString ts;
        bool mine = false;
    };
    struct RoomState {
        QString gameId;
        QString announcement;
        bool hasAnnouncement = false;
        QString hostName;
        qint64 hostGeneration = 0;
        QList<RoomMember> members;
        bool hasMembers = false;
        QList<RoomChatItem> chat;
        bool hasChat = false;
        qint64 chatCursor = 0;
        qint64 matchStartedAt = 0;
    };

    using PlainCallback = std::function<void(bool ok, int status, const QString& error)>;
    using CredentialsCallback
        = std::function<void(bool ok, int status, const SessionCredentials& creds, const QString& error)>;
    using ProbeCallback = std::function<void(bool ok, int status, const SessionProbeInfo& info, const QString& error)>;
    using MatchStateCallback = std::function<void(bool ok, int status, const MatchState& state, const QString& error)>;
    using RoomStateCallback = std::function<void(bool ok, int status, const RoomState& state, const QString& error)>;
    using ChatCallback = std::function<void(bool ok, int status, qint64 seq, const QString& ts, const QString& error)>;
    using StartCallback = std::function<void(bool ok, int status, qint64 startedAt, const QString& error)>;
    using SessionListCallback = std::function<void(
        bool ok, const QList<SessionSummary>& sessions, int total, int status, const QString& error)>;
    using CatalogueCallback
        = std::function<void(bool ok, int status, const QList<HubGame>& games, const QString& error)>;

    explicit SessionClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QNetworkAccessManager* nam;
    QString m_baseUrl;

public:
    // The hub's Bearer token, written by the owner; empty sends no Authorization.
    QString token;

    QString baseUrl() const { return m_baseUrl; }

    void listGames(CatalogueCallback callback);
    void listSessions(const QString& gameId, SessionListCallback callback);
    void createSession(const QString& gameId, const QString& machineId, const QString& hostName, const QString& note,
        CredentialsCallback callback, const QString& gameName = QString(), const QString& gameVersion = QString(),
        const QString& map = QString(), const QMap<QString, int>& settings = {}, const QString& password = QString(),
        bool visible = true);
    void joinSession(const QString& sessionId, const QString& machineId, CredentialsCallback callback,
        const QString& memberToken = QString(), const QString& password = QString());
    void postJoin(const QString& sessionId, const QString& machineId, CredentialsCallback callback,
        const QString& memberToken, const QString& password);
    void rejoinForReclaim(const QString& sessionId, const QString& machineId, CredentialsCallback callback,
        const QString& memberToken = QString());
    void probeSession(const QString& sessionId, ProbeCallback callback);
    void getMatchState(const QString& sessionId, const QString& memberToken, MatchStateCallback callback);
    void getRoomState(
        const QString& sessionId, const QString& memberToken, qint64 afterSeq, RoomStateCallback callback);
    void heartbeat(const QString& sessionId, const QString& memberToken, const QString& machineId, int peers,
        PlainCallback callback);
    void leaveSession(const QString& sessionId, const QString& memberToken, PlainCallback callback);
    void postChat(const QString& sessionId, const QString& memberToken, const QString& text, ChatCallback callback);
    void postMatchEnd(const QString& sessionId, const QString& memberToken, qint64 epoch, PlainCallback callback);
    void reportMatchStart(const QString& sessionId, const QString& memberToken, const QString& hostIp, bool restart,
        StartCallback callback);
    void patchSessionNote(
        const QString& sessionId, const QString& memberToken, const QString& note, PlainCallback callback);
    void patchAnnouncement(
        const QString& sessionId, const QString& memberToken, const QString& announcement, PlainCallback callback);
    void patchSessionGame(const QString& sessionId, const QString& memberToken, const QString& gameId,
        const QString& map, const QMap<QString, int>& settings, PlainCallback callback);

    QNetworkRequest authorizedRequest(const QUrl& url) const;
    QString mapError(int status, const QString& networkError) const;

private:
    // A session list as parsed from one reply body.
    struct ParsedSessions {
        QByteArray body;
        QList<SessionSummary> sessions;
        int total = 0;
    };

    enum class Rule { Any2xx, Exactly204, Exactly200 };
    using Handler
        = std::function<void(bool ok, int status, const QByteArray& body, const QString& error, QNetworkReply* reply)>;

    QUrl sessionUrl(const QString& sessionId, const QString& suffix) const;
    void send(const QByteArray& verb, const QUrl& url, const QByteArray& body, Rule rule, Handler handler,
        hubreq::Lane lane = hubreq::Lane::Shared);
    void post(const QString& sessionId, const QString& suffix, const QJsonObject& body, Rule rule, Handler handler);
    void plain(const QByteArray& verb, const QString& sessionId, const QString& suffix, const QJsonObject& body,
        PlainCallback callback, hubreq::Lane lane = hubreq::Lane::Shared);
    void credentials(const QString& sessionId, const QJsonObject& body, CredentialsCallback callback);

    // The last session list handed out: a hub that answers with the same
    // bytes again gets the same list back without a second parse.
    ParsedSessions m_lastSessions;
};

// The reply parsers. A body that is not JSON, or of the wrong shape, gives
// default records rather than an error.
namespace sessionparse {
QList<SessionSummary> sessionList(const QByteArray& body, int* total);
QList<HubGame> catalogue(const QByteArray& body);
SessionCredentials credentials(const QByteArray& body);
SessionProbeInfo probe(const QByteArray& body);
SessionClient::MatchState matchState(const QByteArray& body);
void chatReply(const QByteArray& body, qint64* seq, QString* ts);
// The "detail" of an error body as the user's text; empty without one.
QString serverDetail(const QByteArray& body);
// The JSON "game_config" object: "map" first, then the settings in key order.
QJsonObject gameConfig(const QString& map, const QMap<QString, int>& settings);
} // namespace sessionparse

SessionClient::RoomState parseRoomState(const QByteArray& body);
