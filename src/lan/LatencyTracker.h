// Latency to the host of each listed public session. A probe asks the hub for
// the session's temporary network credentials, starts a short-lived
// easytier-core that joins that network through the relay, and reads the
// host's latency from the node's route table. Two probes run at a time; the
// rest wait in a first-in, first-out queue. The session the user joined is
// measured through the main tunnel instead, and one the user has left is no
// longer probed. GUI thread only.
#pragma once

#include "SessionRecords.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;
class SessionClient;

class LatencyTracker : public QObject {
    Q_OBJECT

public:
    enum EntryState { None, Queued, Probing, Measured, OwnSession, MainRoute, Failed, Dormant, RateLimited, Gone };

    struct LatencyEntry {
        int state = None;
        int latencyMs = -1;
        qint64 lastProbeAt = 0;
        int failCount = 0;
        QString hostName;
        int memberCount = 0;
        qint64 retryAt = 0;
        qint64 goneSince = 0;
        // The session list that last held the session (a count of lists
        // taken); 0 for none.
        quint64 listedIn = 0;
    };

    struct SortKey {
        int tier = 1;
        int bucket = 0;
        int order = 1073741824;
        bool operator<(const SortKey& o) const
        {
            if (tier != o.tier)
                return tier < o.tier;
            if (bucket != o.bucket)
                return bucket < o.bucket;
            return order < o.order;
        }
        bool operator==(const SortKey& o) const = default;
    };

    LatencyTracker(const QString& hubBaseUrl, const QString& corePath, const QString& cliPath, int mainRpcPort,
        QObject* parent = nullptr);
    ~LatencyTracker() override;

    void onDataset(const QList<SessionSummary>& sessions);
    SortKey sortKey(const QString& sessionId) const;
    int latencyRole(const QString& sessionId) const;
    void setLocalSession(const QString& sessionId);
    void resetDormant();
    void shutdown();
    void setBearerToken(const QString& token);
    void pollMainRoute(const QString& sessionId);
    void dropMainRoute();
    void dispatch();

    // Read-only views for the session list and for tests.
    bool hasEntry(const QString& sessionId) const { return entries.contains(sessionId); }
    LatencyEntry entry(const QString& sessionId) const { return entries.value(sessionId); }

    static constexpr char kProbeHostname[] = "vtq-probe";

signals:
    void probeFinished(const QString& sessionId);
    void cycleSettled();

private:
    struct ProbeSlot {
        QString sessionId;
        SessionProbeInfo probe;
        QProcess* core = nullptr;
        QProcess* cli = nullptr;
        QTimer* pollTimer = nullptr;
        qint64 startedAt = 0;
        bool closed = false;
    };

    quint16 slotPort(int slot) const;
    bool slotFree(int slot) const { return probeSlots[slot].sessionId.isEmpty(); }
    bool slotGone(int slot) const { return shuttingDown || probeSlots[slot].closed || slotFree(slot); }
    void queueEntry(const QString& sessionId, LatencyEntry& entry);
    void applyListRule(const QString& sessionId, LatencyEntry& entry, bool probed, qint64 now);
    QHash<QString, LatencyEntry>::iterator listedEntry(const QString& sessionId);

    void beginProbeHttp(int slot);
    void spawnProbeCore(int slot);
    void pollRoute(int slot);
    void parseProbeRoute(int slot, const QString& output);
    void finishProbe(int slot, bool ok, int latencyMs);
    bool slotPortBusy(int port) const;
    void healSlot(int slot);
    void healKillNext(int slot, QList<qint64> ids);
    void killSlotCore(int slot);
    void killSlotCli(int slot);
    void applyMainRoute(const QString& sessionId, int latencyMs);

    SessionClient* client = nullptr;
    QString corePath;
    QString cliPath;
    int mainRpcPort = 0;
    QHash<QString, LatencyEntry> entries;
    QHash<QString, int> order;
    // The last list taken in full, and its count: a busy hub answers with
    // the same sessions in the same places again and again, and such a list
    // is taken without a look-up for every session in it.
    QList<SessionSummary> lastDataset;
    quint64 datasets = 0;
    QList<QString> queue;
    QString localSessionId;
    QProcess* mainProc = nullptr;
    ProbeSlot probeSlots[2];
    bool shuttingDown = false;
};
