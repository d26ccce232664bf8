// Work that must not hold up the thread of the object that asked for it (a
// process look-up that may take seconds). Pictures have threads of their own
// (base/WebPicture.h): Qt's smooth scaling on the GUI thread waits for this
// pool.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>

// Runs `work` on the thread pool and hands its result to `done` on the
// context's thread, unless the context is gone by then.
template <typename T, typename Work, typename Done> void runOffThread(QObject* context, Work work, Done done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        const T result = watcher->future().resultCount() > 0 ? watcher->result() : T();
        watcher->deleteLater();
        done(result);
    });
    auto promise = std::make_shared<QPromise<T>>();
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, work] {
        promise->addResult(work());
        promise->finish();
    });
}
