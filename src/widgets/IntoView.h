// Bringing a page's view into sight inside the window's scroll areas.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace screenfit {

// Scrolls each scroll area that holds `widget` so that all of it is in view;
// where the area shows less than the whole, its top and its left edge. A page
// calls it as it opens a view whose controls the player needs together,
// where a short screen made the window scroll. Header only: the voice page
// is built apart from the other widgets.
inline void bringIntoView(QWidget* widget)
{
    // The view just shown changes what the areas hold: lay it out first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto fit = [](QScrollBar* bar, int start, int length, int shown) {
        if (start < bar->value() || length > shown)
            bar->setValue(start);
        else if (start + length > bar->value() + shown)
            bar->setValue(start + length - shown);
    };
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(p);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        const QRect r(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
        fit(area->horizontalScrollBar(), r.x(), r.width(), area->viewport()->width());
        fit(area->verticalScrollBar(), r.y(), r.height(), area->viewport()->height());
    }
}

// Scrolls each scroll area that holds `widget` back to its top, where the
// window's header is: a page that a view had scrolled down for shows from
// its start again once that view is left.
inline void backToTop(QWidget* widget)
{
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget() && area->widget()->isAncestorOf(widget))
            area->verticalScrollBar()->setValue(0);
    }
}

} // namespace screenfit
