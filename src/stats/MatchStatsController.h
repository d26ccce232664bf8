// Collects a hosted match's game-server log and reports the match to the hub.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class GameSession;

class MatchStatsController : public QObject {
    Q_OBJECT

public:
    MatchStatsController(GameSession* session, const QString& hubBaseUrl, QObject* parent = nullptr);

    void onMatchStarting();
    // Appends the kept log-address arguments; nothing while none are held.
    void injectLogAddress(QStringList* args) const;
    void onMatchAborted();
    void onLeavingSession();

signals:
    void matchReported(bool ok, bool queued);

private:
    GameSession* m_session = nullptr;
    QString m_hubBaseUrl;
};
