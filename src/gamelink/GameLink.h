// The process-wide game link: the enter-game sequence, the local relay, the
// gateway heartbeat, the client folder preparation and the watch over
// launched games. Its code is split along those seams into GameLink.cpp,
// GameRelay.cpp, GameLinkHeartbeat.cpp, GameLinkPrepare.cpp and
// GameLinkAddon.cpp.
#pragma once

#include "gamelink/ClientFileWriter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class GameRelay;
class QAbstractSocket;
class QTimer;

class GameLink : public QObject {
    Q_OBJECT

public:
    struct Conn {
        QAbstractSocket* client = nullptr;
        QAbstractSocket* upstream = nullptr;
    };

    static GameLink* instance();

    // Starts an enter sequence for the executable at path (may be empty).
    // Returns at once; the outcome arrives by signal. Once the launcher is
    // closing (AppClosing) it starts nothing and says nothing, and an enter
    // under way stops where it is, without a failure: it opens no relay,
    // starts no heartbeat, download or game, and its network waits give up.
    // While a close or a sign-out is asked (StartHold), each of those steps
    // waits for the answer.
    void enterGame(const QString& path);
    // Ends the tracked games.
    void killGames();
    // Ends an enter sequence under way where it is, as a confirmed close
    // does: it starts nothing more (relay, heartbeat, game) and reports no
    // failure; its progress display ends with an empty status. For a player
    // who signed out of the account it was for. GUI thread.
    void cancelEnter();
    // Ends an enter sequence with a failure; callable from any thread. Once
    // the launcher is closing the failure is not shown.
    void failAsync(const QString& why);

    // The local relay, on threads of its own. Callable from any thread; waits
    // for the relay's thread. Opens nothing once cancel is set or the
    // launcher is closing.
    bool startProxies(const std::atomic_bool* cancel = nullptr);
    // Closes the relay's listeners and connections and ends its threads.
    void stopRelay();

    // Gateway heartbeat; none starts once the launcher is closing.
    void startHeartbeat();
    void stopHeartbeat();
    // Dev builds only: a shorter limit for one failover attempt (0 restores
    // the real one).
    static bool setFailoverBudgetForTest(int ms);
    // Dev builds only, before the first instance(): how many threads carry
    // the relay's connections (0: the default of one), for measuring.
    static bool setRelayThreadsForTest(int threads);

    // Client folder preparation (enter worker thread).
    bool writeRealmlist(const QString& exePath);
    void quickMpqCheck(const QString& exePath);
    bool fetchManifestMpq(QStringList& allowed, QHash<QString, qint64>& managedSizes);
    QString lastWriteError() const { return writeError; }

    // The required add-on.
    bool writeNoTBC(const QString& exePath);
    static QByteArray expectedNoTbcLua();
    static QByteArray expectedNoTbcToc();

    // What other subsystems read on the GUI thread.
    const QList<qint64>& trackedGamePids() const { return gamePids; }
    bool isEntering() const { return entering.load(); }
    QString lastGamePath() const { return gamePath; }
    bool isHeartbeatRunning() const { return hbRunning.load(); }
    // Whether a heartbeat thread has not yet left its loop (it may still be
    // finishing a cycle after a stop).
    bool isHeartbeatThreadAlive() const { return hbThreads.load() > 0; }

    // The relay's gateway order as the enter sequence or a failover set it;
    // any thread.
    QString currentUpstream() const;
    QStringList upstreamOrder() const;
    QString heartbeatHost() const;
    void setUpstreams(const QStringList& order, const QString& chosen);
    qsizetype openPairs() const;

    // File operations that tests make fail: CI runs as root, which ignores
    // file permissions. Dev builds only; the hook answers true to fail.
    using FileOp = ClientFileWriter::Op;
    using FileFaultHook = ClientFileWriter::FaultHook;
    static bool setFileFaultHookForTest(FileFaultHook hook) { return ClientFileWriter::setFaultHookForTest(hook); }

signals:
    void statusChanged(const QString& text);
    void gameLaunched();
    void allGamesClosed();
    void enterFailed(const QString& why);

private slots:
    void checkGameProcesses();

private:
    explicit GameLink(QObject* parent = nullptr);

    using CancelFlag = std::shared_ptr<std::atomic_bool>;
    void runEnter(const QString& path, const CancelFlag& cancel);
    void launchGame(const QString& exe, const CancelFlag& cancel);
    void endCancelled();
    void endQuietly();
    void rotateAfterUnreachable();
    void prepareForQuit();
    void heartbeatLoop();
    void failoverTo(const QString& winner);
    // Runs fn on the GUI thread and waits for it; false when the application
    // quits first, so a worker never waits on an event loop that has ended.
    bool runOnGuiBlocking(const std::function<void()>& fn);
    void postStatus(const QString& text);

    GameRelay* relay = nullptr;
    QList<qint64> gamePids;
    QTimer* procTimer = nullptr;
    QString gamePath;
    QString writeError;
    std::atomic_bool entering { false };
    // The enter sequence under way (GUI thread): set to cancel it.
    CancelFlag enterCancel;
    // The gateway order: the relay's threads, the heartbeat, the enter worker
    // and the GUI thread all read it, so it is kept under its own lock.
    mutable std::mutex gateMutex;
    QString upstreamHost;
    QStringList upstreams;
    std::atomic_bool hbRunning { false };
    QString hbHost;
    qint64 badSinceMs = 0;
    qint64 lastFailoverMs = 0;

    std::atomic_bool quitting { false };
    std::atomic_int workers { 0 };
    std::atomic_int hbThreads { 0 };
};
