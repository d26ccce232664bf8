// Keeping a QListWidget's rows in step with a list from the hub without
// making them again: the hub's lists can hold thousands of entries and are
// fetched again and again with little or nothing changed.
#pragma once

#include <QListWidget>

namespace listrows {

// Gives the memory of a long list that just became short back to the system,
// a few seconds later: the heap keeps freed rows (and the parse of the reply
// that held them) resident otherwise, long after the list is short again.
void shrunk(int before, int after);

// Brings `list` to `count` rows. Row i is handed to `fill(item, i)`, an
// existing row as it is and a new one before it is added; setters that set
// what a row already holds change nothing on screen (QListWidgetItem skips
// an equal value). Rows past `count` go, the last first; a list that shrinks
// to less than half is emptied at once, as thousands of single removals each
// move the rows behind them.
template <typename Fill> void sync(QListWidget* list, int count, Fill&& fill)
{
    const int before = list->count();
    if (count < before / 2)
        list->clear();
    while (list->count() > count)
        delete list->takeItem(list->count() - 1);
    const int kept = list->count();
    for (int i = 0; i < kept; ++i)
        fill(list->item(i), i);
    for (int i = kept; i < count; ++i) {
        auto* item = new QListWidgetItem;
        fill(item, i);
        list->addItem(item);
    }
    shrunk(before, count);
}

} // namespace listrows
