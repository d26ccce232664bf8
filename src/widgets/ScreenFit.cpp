#include "widgets/ScreenFit.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

QSize screenfit::fittedSize(const QSize& designed, const QScreen* screen, const QMargins& frame)
{
    if (!screen || screen->availableGeometry().isEmpty())
        return designed;
    return designed.boundedTo(screen->availableGeometry().size().shrunkBy(frame));
}

namespace {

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
        const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        window->resize(screenfit::fittedSize(designed, screen, frame));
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
