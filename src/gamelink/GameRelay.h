// The local game relay's threads: the listeners on 127.0.0.1:3724 and 8085
// and the relayed connection pairs live off the GUI thread, so a busy window
// (a long list, a large picture, a file deleted) never holds the game's
// packets back.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class RelayLoop;

class GameRelay {
public:
    // Both run on the relay's threads: the gateway a new connection goes to,
    // and the rotation after a gateway could not be reached.
    struct Gateways {
        std::function<QString()> current;
        std::function<void()> unreachable;
    };

    GameRelay(Gateways gateways, int threads);
    ~GameRelay();
    GameRelay(const GameRelay&) = delete;
    GameRelay& operator=(const GameRelay&) = delete;

    // Opens both listeners unless they listen already (true at once then).
    // A route that cannot bind is tried 5 times, 200 ms apart; on failure no
    // listener is left open. Nothing is opened once cancel is set. Called on
    // any thread but the relay's; waits for the relay's thread.
    bool listen(const std::atomic_bool* cancel = nullptr);
    // Relayed pairs not yet reaped.
    qsizetype openPairs() const { return pairs.load(); }
    // Closes the listeners and every connection and ends the threads; waits
    // a bounded time. Idempotent; nothing opens afterwards.
    void shutdown();

    // The relay's own threads hand accepted connections to a loop.
    void dispatch(qintptr descriptor, int route);
    void pairOpened() { pairs.fetch_add(1); }
    void pairClosed() { pairs.fetch_sub(1); }
    const Gateways& gatewayHooks() const { return gateways; }

private:
    void startThreads();

    Gateways gateways;
    const int threadCount;
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<RelayLoop*> loops;
    std::mutex startMutex;
    std::atomic_bool started { false };
    std::atomic_bool stopped { false };
    std::atomic<qsizetype> pairs { 0 };
    std::atomic_uint nextLoop { 0 };
};
