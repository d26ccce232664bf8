// Ties the log collector and the match reporter to the user's game session:
// the collector listens before a hosted launch, and the match is reported at
// the end of the map, when the hosted game ends, or when the user leaves.
#pragma once

#include "stats/MatchEndDetector.h"

#include <QObject>
#include <QString>
#include <QStringList>

class GameSession;
class MatchLogCollector;
class MatchReporter;
class StatsUploader;
struct MatchEvent;

class MatchStatsController : public QObject {
    Q_OBJECT

public:
    MatchStatsController(GameSession* session, const QString& hubBaseUrl, QObject* parent = nullptr);

    void onMatchStarting();
    // Appends the log-address arguments of the last start to a host launch's list.
    void injectLogAddress(QStringList* args) const;
    void onMatchAborted();
    void onLeavingSession();

    MatchLogCollector* collector() const { return m_collector; }
    MatchReporter* reporter() const { return m_reporter; }

signals:
    void matchReported(bool ok, bool);

private:
    void onEvent(const MatchEvent& event);

    GameSession* session;
    StatsUploader* uploader;
    MatchLogCollector* m_collector;
    MatchReporter* m_reporter;
    QStringList logAddressArgs;
    MatchEndDetector endDetector;
};
