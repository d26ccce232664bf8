// The choice of the game gateway (discovery, connect-time ranking, egress
// probe, signed presence) and the player's registration there.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class GateDirect : public QObject {
public:
    struct Result {
        bool ok = false;
        QString host;
        QString egress;
        QString error;
    };

    // How long a TCP connect to host:port takes. Ranking and the heartbeat's
    // health check go through it, so tests can drive them with chosen times.
    class ConnectMeter {
    public:
        virtual ~ConnectMeter() = default;
        // Milliseconds (at least 1) until connected, or -1 when no connection
        // came within limitMs. No byte is sent.
        virtual int connectMs(const QString& host, quint16 port, int limitMs) = 0;
    };

    // A gateway with its connect time, for ranking.
    struct MeasuredHost {
        QString host;
        int rttMs = 0;
    };

    static constexpr quint16 kDiscoveryPort = 3724;
    static constexpr quint16 kPresencePort = 3005;
    static constexpr quint16 kProbePort = 3732;

    static GateDirect* instance();
    explicit GateDirect(QObject* parent = nullptr);

    Result assure(int budgetMs);
    bool discover(int limitMs);
    void rank(int limitMs);
    QString probeEgress(const QString& host, int limitMs);
    bool ensurePresence(const QString& host, int seconds, int* refusingStatus = nullptr);
    bool heartbeatOnce(
        const QString& host, QString* egressOut = nullptr, int* statusOut = nullptr, QByteArray* bodyOut = nullptr);
    void rediscover();
    void reset();
    QStringList candidates() const;
    void setPresenceToken(const QString& token);
    bool isReady() const { return ready.load(); }

    // The connect time to a gateway's presence port, through the meter.
    int measureConnect(const QString& host, int limitMs) const;
    // Replaces the meter (nullptr restores the real TCP one).
    void setConnectMeter(std::shared_ptr<ConnectMeter> meter);

    static bool isValidIpv4(const QString& text);
    // A host the discovery server may name: an IP address or a plain DNS
    // name. Anything else could move the presence post (and the token in it)
    // to another host, port or path.
    static bool isAcceptableHost(const QString& host);
    static QUrl presenceUrl(const QString& host);

    // Makes every wait of every instance give up at its next slice; set once
    // when the application quits, never cleared.
    static void abortWaits();
    // Whether the calling thread's waits give up: the application quits, or
    // a WaitCancel of this thread has its flag set.
    static bool waitsAborted();

    // While it lives, the waits of the thread that made it also give up once
    // *flag is set: an enter sequence that the player's close has cancelled
    // must not sit out a hanging discovery.
    class WaitCancel {
    public:
        explicit WaitCancel(const std::atomic_bool* flag);
        ~WaitCancel();
        WaitCancel(const WaitCancel&) = delete;
        WaitCancel& operator=(const WaitCancel&) = delete;

    private:
        const std::atomic_bool* previous;
    };

private:
    QStringList discovered;
    qint64 discoveredAtMs = 0;
    QStringList ranked;
    QString host;
    QString egress;
    std::atomic_bool ready { false };
    qint64 readyAtMs = 0;
    mutable std::mutex mutex;
    QString presenceToken;
    std::shared_ptr<ConnectMeter> meter;
};
