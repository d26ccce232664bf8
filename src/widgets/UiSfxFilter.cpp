#include "widgets/UiSfxFilter.h"

#include "widgets/SoundFx.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>

namespace {

bool isClick(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        if (auto* button = qobject_cast<QPushButton*>(watched))
            return button->isEnabled();
        return qobject_cast<QTabBar*>(watched) != nullptr;
    }
    case QEvent::MouseButtonRelease:
        return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && qobject_cast<QMenu*>(watched);
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat())
            return false;
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        return button && button->isEnabled();
    }
    default:
        return false;
    }
}

} // namespace

bool UiSfxFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (isClick(watched, event))
        SoundFx::play(SoundFx::Click);
    return QObject::eventFilter(watched, event);
}
