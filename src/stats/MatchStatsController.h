// Collects a hosted match's game-server log and reports the match to the hub.
#pragma once

#include <QObject>
#include <QString>

class GameSession;

class MatchStatsController : public QObject {
    Q_OBJECT

public:
    MatchStatsController(GameSession* session, const QString& hubBaseUrl, QObject* parent = nullptr);

signals:
    void matchReported(bool ok, bool queued);

private:
    GameSession* m_session = nullptr;
    QString m_hubBaseUrl;
};
