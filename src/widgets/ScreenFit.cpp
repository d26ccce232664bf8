#include "widgets/ScreenFit.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QSize screenfit::fittedSize(const QSize& designed, const QScreen* screen, const QMargins& frame)
{
    if (!screen || screen->availableGeometry().isEmpty())
        return designed;
    return designed.boundedTo(screen->availableGeometry().size().shrunkBy(frame));
}

namespace {

QMargins frameOf(const QWidget* window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

// Fits its window once, as the window first shows: its native window exists
// by then, and where the system tells a frame before the window is on screen
// (Windows does) the frame is known, while nothing is on screen yet. Asking
// for the native window earlier would make every sibling of the window
// native as well.
class FitOnShow : public QObject {
public:
    FitOnShow(QWidget* window, const QSize& designed)
        : QObject(window)
        , designed(designed)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != parent() || event->type() != QEvent::Show)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        window->removeEventFilter(this);
        deleteLater();
        const QScreen* screen = window->screen();
        const QMargins frame = frameOf(window);
        const QSize fitted = screenfit::fittedSize(designed, screen, frame);
        if (window->minimumSize() == window->maximumSize())
            window->setFixedSize(fitted);
        else
            window->resize(fitted);
        if (screen) {
            QRect placed(QPoint(), window->size().grownBy(frame));
            placed.moveCenter(screen->availableGeometry().center());
            window->move(placed.topLeft());
        }
        return false;
    }

private:
    QSize designed;
};

} // namespace

void screenfit::fitWhenShown(QWidget* window, const QSize& designed)
{
    window->resize(designed);
    new FitOnShow(window, designed);
}

void screenfit::resizeWithin(QWidget* window, const QSize& wanted)
{
    const QScreen* screen = window->screen();
    const QMargins frame = frameOf(window);
    window->resize(fittedSize(wanted, screen, frame));
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    QRect placed = window->frameGeometry();
    placed.moveRight(std::min(placed.right(), free.right()));
    placed.moveBottom(std::min(placed.bottom(), free.bottom()));
    placed.moveLeft(std::max(placed.left(), free.left()));
    placed.moveTop(std::max(placed.top(), free.top()));
    if (placed.topLeft() != window->frameGeometry().topLeft())
        window->move(placed.topLeft());
}

void screenfit::makeScrollArea(QScrollArea* area, QWidget* content)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    if (content)
        setScrollContent(area, content);
}

void screenfit::setScrollContent(QScrollArea* area, QWidget* content)
{
    area->setWidget(content);
    content->setAutoFillBackground(false);
}

screenfit::PageStack::PageStack(QWidget* parent)
    : QStackedWidget(parent)
{
    connect(this, &QStackedWidget::currentChanged, this, &QWidget::updateGeometry);
}

QSize screenfit::PageStack::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint() : QSize(0, 0);
}
