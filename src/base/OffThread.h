// Work that must not hold up the thread of the object that asked for it (a
// process look-up that may take seconds, the add-on center's work in the
// game folder). Pictures have threads of their own (base/WebPicture.h): Qt's
// smooth scaling on the GUI thread waits for this pool.
#pragma once

#include "base/HandOver.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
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
// what that thread keeps between them holds their pages long after.
QThreadPool& listsThread();

} // namespace offthread

// runOffThread on listsThread().
template <typename T, typename Work, typename Done> void runOnListsThread(QObject* context, Work work, Done done)
{
    runOffThread<T>(offthread::listsThread(), context, std::move(work), std::move(done));
}
