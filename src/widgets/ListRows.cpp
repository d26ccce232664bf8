#include "widgets/ListRows.h"

#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace listrows {

void shrunk(int before, int after)
{
    // A few hundred rows are not worth a walk over the heap.
    constexpr int kLongList = 1000;
    if (before < kLongList || after >= before / 2)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        kestal::platform::releaseFreedHeap();
        return;
    }
    // The walk takes a while on a big heap, and a hub that answers short
    // again shortens every open window's list within a few seconds: one walk
    // after the last of them, with the event loop free in between.
    static QTimer* later = nullptr;
    if (!later) {
        later = new QTimer(app);
        later->setSingleShot(true);
        later->setInterval(3000);
        // On a heap of a hundred megabytes the walk takes a good part of a
        // second: on a worker the window goes on meanwhile, and waits only
        // where it needs the part of the heap being walked just then.
        QObject::connect(later, &QTimer::timeout, later,
            [] { QThreadPool::globalInstance()->start([] { kestal::platform::releaseFreedHeap(); }); });
    }
    later->start();
}

} // namespace listrows
