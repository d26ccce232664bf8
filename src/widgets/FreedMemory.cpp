#include "widgets/FreedMemory.h"

#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace freedmemory {

void giveBackSoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        kestal::platform::releaseFreedHeap();
        return;
    }
    // The walk takes a while on a big heap, and what is freed comes in bursts
    // (a hub that answers short again shortens every open window's list
    // within a few seconds): one walk after the last of them, with the event
    // loop free in between.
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

} // namespace freedmemory
