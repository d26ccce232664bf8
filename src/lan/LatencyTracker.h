// Latency probes to the listed public sessions.
#pragma once

#include "SessionRecords.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class LatencyTracker : public QObject {
    Q_OBJECT

public:
    LatencyTracker(const QString& hubBaseUrl, const QString& corePath, const QString& cliPath, int mainRpcPort,
        QObject* parent = nullptr);

    struct SortKey {
        int tier = 1;
        int bucket = 0;
        int order = 1073741824;
    };

    void setBearerToken(const QString& token);
    void onDataset(const QList<SessionSummary>& sessions);
    int latencyRole(const QString& sessionId) const;
    SortKey sortKey(const QString& sessionId) const;
    void setLocalSession(const QString& sessionId);
    void pollMainRoute(const QString& sessionId);
    void dropMainRoute();
    void resetDormant();
    // Once: stops every probe.
    void shutdown();

signals:
    void probeFinished(const QString& sessionId);
    void cycleSettled();

private:
    QString m_hubBaseUrl;
    QString m_corePath;
    QString m_cliPath;
    int m_mainRpcPort = 0;
    QString m_token;
    bool m_shutDown = false;
    QString m_localSession;
    QHash<QString, int> m_order;
};
