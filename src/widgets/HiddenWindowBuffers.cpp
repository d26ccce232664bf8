#include "widgets/HiddenWindowBuffers.h"

#include "widgets/FreedMemory.h"

#include <QBackingStore>
#include <QEvent>
#include <QWidget>

bool HiddenWindowBuffers::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Hide || event->spontaneous() || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Menus and tips are small and come back often.
    if (!widget->isWindow() || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
        return false;
    QBackingStore* store = widget->backingStore();
    if (!store)
        return false;
    const qint64 pixels = qint64(store->size().width()) * store->size().height();
    if (pixels <= 1)
        return false;
    // The store itself stays: the next show only sizes it again.
    store->resize(QSize(1, 1));
    // A window's worth (a quarter of a million pixels, a megabyte at 100 %)
    // is worth a walk over the heap: freed, it would stay resident.
    constexpr qint64 kWorthAWalk = 256 * 1024;
    if (pixels >= kWorthAWalk)
        freedmemory::giveBackSoon();
    return false;
}
