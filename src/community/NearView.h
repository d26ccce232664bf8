// The stretch of a text browser's document that its pictures are kept for.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBrowser>

#include <algorithm>
#include <utility>

// The document positions from a view's height above what is shown to a
// view's height below it: pictures there are wanted soon, any other may go.
// Where no place answers above, only the view's own top counts: never all of
// the start of the document.
inline std::pair<int, int> nearView(const QTextBrowser& view)
{
    QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
    const qreal top = view.verticalScrollBar()->value();
    const qreal height = view.viewport()->height();
    int to = layout->hitTest(QPointF(view.viewport()->width(), top + 2 * height), Qt::FuzzyHit);
    if (to < 0)
        to = view.document()->characterCount();
    int from = layout->hitTest(QPointF(0, std::max<qreal>(0, top - height)), Qt::FuzzyHit);
    if (from < 0)
        from = layout->hitTest(QPointF(0, top), Qt::FuzzyHit);
    return { from < 0 ? to : from, to };
}
