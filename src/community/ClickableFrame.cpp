#include "community/ClickableFrame.h"

#include <QMouseEvent>

void ClickableFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick();
    QFrame::mousePressEvent(event);
}
