// Latency probes to the listed public sessions.
#pragma once

#include <QObject>
#include <QString>

class LatencyTracker : public QObject {
    Q_OBJECT

public:
    LatencyTracker(const QString& hubBaseUrl, const QString& corePath, const QString& cliPath, int mainRpcPort,
        QObject* parent = nullptr);

    void setBearerToken(const QString& token);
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
};
