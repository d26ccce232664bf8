#include "base/OffThread.h"

namespace offthread {

namespace {

struct ListsThread {
    ListsThread()
    {
        pool.setMaxThreadCount(1);
        // Kept for good: a thread that ends leaves its heap to the next
        // thread made, whose own blocks would then pin the lists' pages.
        pool.setExpiryTimeout(-1);
    }
    QThreadPool pool;
};

Q_GLOBAL_STATIC(ListsThread, listsThreadHolder)

} // namespace

QThreadPool& listsThread()
{
    return listsThreadHolder()->pool;
}

} // namespace offthread
