// The event loop the launcher runs on: Qt's own on the main thread and on a
// thread started later (the download's workers are), not the glib-based one
// Qt takes by default where glib is present. Checked by the platform layer's
// own test and by the start-up call that the launcher and its benches make.
#pragma once

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QTest>
#include <QThread>

namespace eventloopcheck {

inline void verifyQtsOwnLoopOnEveryThread()
{
    const auto name = [](const QAbstractEventDispatcher* d) { return QByteArray(d->metaObject()->className()); };
    QCOMPARE(name(QAbstractEventDispatcher::instance()), "QEventDispatcherUNIX");
    QThread thread;
    thread.start();
    QTRY_VERIFY(thread.eventDispatcher());
    QCOMPARE(name(thread.eventDispatcher()), "QEventDispatcherUNIX");
    thread.quit();
    thread.wait();
}

} // namespace eventloopcheck
