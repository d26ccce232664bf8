#include "widgets/ListRows.h"

#include "widgets/FreedMemory.h"

#include "base/OffThread.h"

namespace listrows {

void shrunk(int before, int after)
{
    // A few hundred rows are not worth a walk over the heap.
    constexpr int kLongList = 1000;
    if (before < kLongList || after >= before / 2)
        return;
    freedmemory::giveBackSoon();
}

QThreadPool* worker()
{
    return &offthread::listsThread();
}

void startOnWorker(std::function<void()> job)
{
    worker()->start(std::move(job));
}

void adopt(QListWidget* list, Made made, std::initializer_list<int> roles, const Finish& finish)
{
    const int before = list->count();
    const int count = int(made.size());
    if (madeAnew(before, count))
        list->clear();
    while (list->count() > count)
        delete list->takeItem(list->count() - 1);
    const int kept = list->count();
    bool leftOver = false;
    for (int i = 0; i < kept; ++i) {
        const QListWidgetItem* fresh = made[i].get();
        if (!fresh)
            continue;
        leftOver = true;
        QListWidgetItem* row = list->item(i);
        // The values are shared, not copied: a text made on the worker stays
        // in its heap.
        for (const int role : roles) {
            const QVariant value = fresh->data(role);
            if (row->data(role) != value)
                row->setData(role, value);
        }
        if (row->flags() != fresh->flags())
            row->setFlags(fresh->flags());
        if (finish)
            finish(row, *fresh);
    }
    for (int i = kept; i < count; ++i) {
        Q_ASSERT(made[i]);
        QListWidgetItem* fresh = made[i] ? made[i].release() : new QListWidgetItem;
        if (finish)
            finish(fresh, *fresh);
        list->addItem(fresh);
    }
    shrunk(before, count);
    // Freed on the GUI thread, the rows would go back into the worker's heap
    // under its lock, which a walk over that heap may hold just then.
    if (leftOver)
        startOnWorker([rows = std::make_shared<Made>(std::move(made))] { rows->clear(); });
}

} // namespace listrows
