// The process-wide reporter of running processes and presence to the game
// site while a game runs, and the one place that turns a 426 or a ban answer
// into a notice for the player.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class GameReporter : public QObject {
    Q_OBJECT

public:
    using PresenceCallback = std::function<void(bool ok, int status, const QByteArray& body)>;

    static GameReporter* instance();

    // The game account named in process reports; none is sent while empty.
    void setAccount(const QString& account);
    // The game-account token added to both reports; also the gateway
    // presence token.
    void setToken(const QString& token);

    QString account() const { return m_account; }
    QString token() const { return m_token; }

    void reportProcesses(bool login);
    void sendPresence();
    // Non-blocking: returns true once sent off; the outcome reaches only the
    // callback and the 426/403 handling. Blocking (reporter's thread only):
    // waits up to 4 s and returns whether a 2xx answer came.
    bool presencePost(const QString& gatewayId, const QString& gameIp, PresenceCallback callback, bool blocking,
        bool* okOut = nullptr);
    void presenceOnce(const QString& gatewayId, const QString& gameIp, bool* okOut = nullptr);

    // Reached from worker threads only through queued calls.
    Q_INVOKABLE void handlePresenceStatus(int status, const QByteArray& body);

    // What the UI shows for forceUpdate and banned: the server's message, or
    // the default text when it sent none.
    static QString forceUpdateTitle();
    static QString forceUpdateText(const QString& message);
    static QString bannedTitle();
    static QString bannedText(const QString& message);

    // Dev builds only (no-op returning false elsewhere): replaces the check
    // "a gateway was chosen and its heartbeat runs", which tests cannot reach
    // without live gateways. An empty function restores the real check.
    static bool setHeartbeatCheckForTest(std::function<bool()> check);

signals:
    void forceUpdate(QString message);
    void banned(QString message);

public slots:
    void onGameLaunched();
    void onAllGamesClosed();

private:
    explicit GameReporter(QObject* parent = nullptr);

    bool heartbeatCoversPresence() const;
    QByteArray presenceReportBody(const QString& gatewayId, const QString& gameIp) const;

    QString m_account;
    QString m_token;
    QTimer processTimer;
    QTimer presenceTimer;
    bool launchReported = false;
};
