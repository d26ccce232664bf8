// The user's stay in one public game session of the hub: create or join it,
// bring up its virtual network, keep the membership alive, win it back when
// the hub reports it taken over, leave it, and follow its matches.
#pragma once

#include "EasyTierManager.h"
#include "SessionClient.h"
#include "base/AppConfig.h"

#include <QMap>
#include <QObject>
#include <QString>

class QTimer;

class GameSession : public QObject {
    Q_OBJECT

public:
    enum State { Idle = 0, Joining = 1, Connected = 2, Error = 3 };
    Q_ENUM(State)

    GameSession(const AppConfig& config, const QString& machineId, QObject* parent = nullptr);
    ~GameSession() override;

    State state() const { return m_state; }
    bool isHost() const { return m_isHost; }
    // Reclaiming the membership gave up: the game goes on, the hub no longer follows.
    bool isLost() const { return identityLost; }
    SessionClient* client() const { return m_client; }

    void host(const QString& gameId, const QString& note, const QString& gameName = QString(),
        const QString& gameVersion = QString(), const QString& map = QString(), const QMap<QString, int>& settings = {},
        const QString& password = QString(), bool visible = true);
    void join(const QString& sessionId, const QString& password = QString());
    void leave(bool notifyServer, const QString& message);
    // The launcher's close: the hub hears the leave now, on the session's own
    // connection, ahead of the rest of the leave (whose node stop holds this
    // thread); the leave() that follows sends nothing more. False when there
    // is no stay to tell the hub of; otherwise hubLeaveAnswered() follows
    // once, unless this object goes first.
    bool leaveHubFirst();
    // The hub's word that the session is gone, heard elsewhere (the room's
    // state poll): the stay ends as at the heartbeat's second 404, without
    // a word to the hub. Only while Connected.
    void endedOnHub();
    void requestPeerCheck();

    // Match tracking.
    void startMatchPolling();
    void reportMatchStarted(const QString& hostIp);
    void postMatchEnd();
    void cancelPendingMatchEnd();
    void onMatchPoll();
    void onMatchEndPoll();
    void sendMatchReport();
    void sendMatchEnd();
    // matchEpoch when set, else matchStartEpoch: what the match end and the statistics send.
    qint64 currentMatchEpoch() const { return matchEpoch != 0 ? matchEpoch : matchStartEpoch; }

    void onHeartbeat();
    void onHeartbeatResult(int generation, bool ok, int status);
    void attemptReclaim();
    void refreshCredentials(const SessionCredentials& creds, const QString& fallbackSessionId);
    void startTunnel(const SessionCredentials& creds);

    // The host name the session shows and the node uses: the system's name
    // when it is already a clean DNS label, else a cleaned, hashed form.
    static QString localHostnameFrom(const QString& raw);

signals:
    void stateChanged(int state, const QString& message);
    void peersChecked(int peers, const QString& localIp);
    void sessionNotice(const QString& text);
    void authLost();
    void matchStarted(const QString& hostVirtualIp);
    void matchEnded();
    void matchRestarted(const QString& hostVirtualIp);
    void matchStartReported(bool ok);
    // The answer to leaveHubFirst(): ok when the hub took the leave.
    void hubLeaveAnswered(bool ok, int status);

private:
    void setState(State s, const QString& text);
    bool usable() const;
    void onTunnelStarted();
    void onTunnelCrashed(const QString& reason);
    void takeCredentials(const SessionCredentials& c, const QString& fallbackSessionId);
    // A create or join the hub accepted whose node never came up: leaves
    // the hub with the credentials it gave, then the Error state with text.
    void failStart(const SessionCredentials& accepted, const QString& text);
    void stopMatchTimers();
    void beginMatch(const QString& hostIp, qint64 startedAt);

    AppConfig config;
    QString machineId;
    SessionClient* m_client;
    EasyTierManager* tunnel;
    QTimer* heartbeatTimer;
    QTimer* reclaimTimer;

public:
    SessionCredentials creds;

private:
    State m_state = Idle;
    bool m_isHost = false;
    int heartbeatFailures = 0;
    int notFoundCount = 0;
    bool identityNoticeShown = false;
    int reclaimAttempts = 0;
    bool identityLost = false;
    int generation = 0;
    // Raised by leave and by every create or join: the answer to an earlier
    // request never puts the player into a session they already left.
    int requestCounter = 0;
    int lastPeers = -1;
    QString lastSessionId;
    QString lastMemberToken;
    QTimer* matchPollTimer;
    QTimer* matchReportRetryTimer;
    QTimer* matchEndPollTimer;

public:
    // Set by the main window when it starts the game by itself.
    bool autoLaunch = false;

private:
    bool matchRunning = false;
    bool matchPollingEnabled = false;
    int matchPollSkip = 0;
    int matchEndPollSkip = 0;
    QString matchHostIp;

public:
    qint64 matchStartEpoch = 0;
    qint64 matchEpoch = 0;

private:
    QTimer* matchEndRetryTimer;
    bool restartPending = false;
    int matchEndRetries = 0;
    bool closing = false; // in the destructor
    // The hub has been told that the stay held in creds is over (its node
    // died); the player's own leave then tells it nothing more.
    bool hubLeft = false;
};
