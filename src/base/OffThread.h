// Work that must not hold up the thread of the object that asked for it (a
// process look-up that may take seconds, the add-on center's work in the
// game folder). Pictures have threads of their own (base/WebPicture.h): Qt's
// smooth scaling on the GUI thread waits for this pool.
#pragma once

#include "base/HandOver.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace offthread {

// What the work returns. The watcher hears of the end under Qt's own locks,
// which ThreadSanitizer cannot see: the value carries a release and an
// acquire of its own.
template <typename T> struct Result {
    std::optional<T> value;
    std::atomic_bool set { false };
};
template <> struct Result<void> {
    std::atomic_bool set { false };
};

} // namespace offthread

// Runs `work` on the thread pool and hands what it returns (nothing for
// void) to `done` on the context's thread, unless the context is gone by
// then, or the pool never ran it. The work may return a value that can only
// be moved.
template <typename T, typename Work, typename Done>
void runOffThread(QThreadPool& pool, QObject* context, Work work, Done done)
{
    auto result = std::make_shared<offthread::Result<T>>();
    // A child of the context: gone with it, and with it the call of `done`.
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, result, done]() mutable {
        watcher->deleteLater();
        // A job the pool dropped unrun ends its promise all the same.
        if (!result->set.load(std::memory_order_acquire))
            return;
        if constexpr (std::is_void_v<T>)
            done();
        else
            done(std::move(*result->value));
    });
    auto promise = std::make_shared<QPromise<void>>();
    watcher->setFuture(promise->future());
    promise->start();
    handover::start(pool, [promise, result, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>)
            work();
        else
            result->value.emplace(work());
        result->set.store(true, std::memory_order_release);
        promise->finish();
    });
}

template <typename T, typename Work, typename Done> void runOffThread(QObject* context, Work work, Done done)
{
    runOffThread<T>(*QThreadPool::globalInstance(), context, std::move(work), std::move(done));
}

namespace offthread {

// The one thread the hub's long lists are read and their rows made on. Their
// thousands of small blocks then lie in one heap, which the window never
// waits for, rather than in the heap of whichever pool thread was free, where
// what that thread keeps between them holds their pages long after. Closed
// at exit like a lane (closeAtExit).
QThreadPool& listsThread();

} // namespace offthread

// runOffThread on listsThread().
template <typename T, typename Work, typename Done> void runOnListsThread(QObject* context, Work work, Done done)
{
    runOffThread<T>(offthread::listsThread(), context, std::move(work), std::move(done));
}

namespace offthread {

// Asks work under way to stop: whoever wanted it is gone, newer work took
// its place, or the program is ending. The work looks at it between steps;
// a copy asks the same work.
class Cancel {
public:
    bool requested() const { return m_flag->load(std::memory_order_relaxed); }
    void request() const { m_flag->store(true, std::memory_order_relaxed); }

private:
    friend class Lane;
    std::shared_ptr<std::atomic_bool> m_flag = std::make_shared<std::atomic_bool>(false);
};

// Threads for work that the program's end never waits for. Closing the lane
// (at the latest as the application ends, for a lane given to
// closeAtExit()) asks every job to stop, drops those not started, gives
// those under way kGraceMs to see it and then leaves them to the end of the
// process. So a job hands what it made over only through post() (or a
// future, as runCancellable() does), never into an object that may be gone,
// and keeps whatever else it uses alive by itself.
class Lane {
public:
    static constexpr int kGraceMs = 100;

    explicit Lane(int threads, QThread::Priority priority = QThread::InheritPriority, int expiryMs = 5000);
    // Closes the lane.
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Runs job on one of the lane's threads, with the Cancel that asks it to
    // stop (`cancel`, also returned); closing the lane requests it too. On a
    // closed lane the job never runs.
    Cancel start(std::function<void(const Cancel&)> job, Cancel cancel = {});

    // Runs fn on receiver's thread, unless the lane is closed; whether it
    // was posted. Once close() has returned nothing more is posted, so the
    // receiver may then go.
    bool post(QObject* receiver, std::function<void()> fn);

    void close();
    bool isClosed() const;

private:
    friend struct LaneCloser;
    // Closes the lane without waiting; the pool still to be waited for
    // (nullptr when it was closed before).
    QThreadPool* shut();

    struct State;
    std::shared_ptr<State> m_state;
};

// Closes lane as the program ends: in closeAll(), or at the latest among the
// application object's post routines, without waiting for what runs. The
// lane must outlive the application object.
void closeAtExit(Lane& lane);
// The same for a pool that is never deleted: in closeAll() its queue is
// dropped and what runs gets the lanes' grace; among the post routines all
// of its work is waited for.
void closeAtExit(QThreadPool& pool);

// Closes every lane and pool given to closeAtExit(), all within one grace.
// Whether no job was left running, here or as any lane closed before. A job
// left running may be anywhere inside Qt: the program must then end without
// tearing Qt down (launcherruntime::finish()).
bool closeAll();
// Whether a job was left running as its lane or pool closed.
bool jobsLeftRunning();

} // namespace offthread

// Runs work(cancel) on lane and hands what it returns to done on context's
// thread, unless context is gone by then, the cancel was requested or the
// lane closed first. The cancel is requested once context is gone; it is
// returned, so that newer work may ask this to stop. Call it on context's
// thread.
template <typename T, typename Work, typename Done>
offthread::Cancel runCancellable(offthread::Lane& lane, QObject* context, Work work, Done done)
{
    auto result = std::make_shared<offthread::Result<T>>();
    auto promise = std::make_shared<QPromise<void>>();
    auto* watcher = new QFutureWatcher<void>(context);
    offthread::Cancel cancel;
    QObject::connect(watcher, &QObject::destroyed, [cancel] { cancel.request(); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, result, cancel, done]() mutable {
        watcher->deleteLater();
        if (!result->set.load(std::memory_order_acquire) || cancel.requested())
            return;
        if constexpr (std::is_void_v<T>)
            done();
        else
            done(std::move(*result->value));
    });
    watcher->setFuture(promise->future());
    promise->start();
    // A job the lane drops unrun ends its promise all the same, as it goes.
    lane.start(
        [promise, result, work = std::move(work)](const offthread::Cancel& cancel) mutable {
            if (!cancel.requested()) {
                if constexpr (std::is_void_v<T>)
                    work(cancel);
                else
                    result->value.emplace(work(cancel));
                result->set.store(true, std::memory_order_release);
            }
            promise->finish();
        },
        cancel);
    return cancel;
}
