#include "widgets/ScreenFit.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

QSize screenfit::fittedSize(const QSize& designed, const QScreen* screen, const QMargins& frame)
{
    if (!screen || screen->availableGeometry().isEmpty())
        return designed;
    return designed.boundedTo(screen->availableGeometry().size().shrunkBy(frame));
}

QRect screenfit::placedIn(const QSize& designed, const QRect& free, const QMargins& frame)
{
    const QSize size = designed.boundedTo(free.size().shrunkBy(frame)).expandedTo(QSize(1, 1));
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(free.center());
    return outer.marginsRemoved(frame);
}

namespace {

std::function<QMargins(const QWidget*)>& frameSource()
{
    static std::function<QMargins(const QWidget*)> source;
    return source;
}

// The frame the system tells; none where it does not know one (yet).
QMargins toldFrame(const QWidget* window)
{
    if (const auto& source = frameSource())
        return source(window);
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

// Places `window` with `frame` around it: setGeometry() places the window's
// own rectangle, which holds whether or not the system knows the frame yet.
// The window manager of X11 puts the title bar above that rectangle, inside
// the room left for it.
void place(QWidget* window, const QSize& designed, const QMargins& frame)
{
    const QScreen* screen = window->screen();
    if (!screen || screen->availableGeometry().isEmpty()) {
        window->resize(designed);
        return;
    }
    const QRect placed = screenfit::placedIn(designed, screen->availableGeometry(), frame);
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(placed.size());
    window->setGeometry(placed);
}

// Fits its window as it first shows: its native window exists by then, and
// where the system tells a frame before the window is on screen (Windows
// does) the frame is known, while nothing is on screen yet. Asking for the
// native window earlier would make every sibling of the window native as
// well. Where the frame is not known yet (X11: the window manager frames a
// window after it is mapped, then moves it), the window keeps room for one
// and is fitted again as the frame shows up, as the window is moved or
// resized or becomes active; until it is hidden, where no window manager
// ever frames it.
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
        if (watched != parent())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            if (!shown) {
                shown = true;
                place(window, designed, screenfit::frameFor(window));
                if (screenfit::frameFor(window) == toldFrame(window))
                    done(window);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ActivationChange:
            if (shown && !toldFrame(window).isNull()) {
                const QMargins frame = toldFrame(window);
                done(window);
                const QScreen* screen = window->screen();
                const QRect free = screen ? screen->availableGeometry() : QRect();
                // A window that holds its size with its frame in the free
                // area stays where it is.
                if (!free.isEmpty()
                    && (window->size() != screenfit::fittedSize(designed, screen, frame)
                        || !free.contains(window->geometry().marginsAdded(frame))))
                    place(window, designed, frame);
            }
            break;
        case QEvent::Hide:
            if (shown)
                done(window);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void done(QWidget* window)
    {
        window->removeEventFilter(this);
        deleteLater();
    }

    QSize designed;
    bool shown = false;
};

} // namespace

QMargins screenfit::frameFor(const QWidget* window)
{
    const QMargins told = toldFrame(window);
    if (!told.isNull() || window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return told;
    return kUnknownFrame;
}

void screenfit::setFrameSourceForTest(std::function<QMargins(const QWidget*)> source)
{
    frameSource() = std::move(source);
}

void screenfit::fitWhenShown(QWidget* window, const QSize& designed)
{
    window->resize(designed);
    new FitOnShow(window, designed);
}

void screenfit::resizeWithin(QWidget* window, const QSize& wanted)
{
    const QScreen* screen = window->screen();
    const QMargins frame = frameFor(window);
    window->resize(fittedSize(wanted, screen, frame));
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    QRect placed = window->geometry().marginsAdded(frame);
    placed.moveRight(std::min(placed.right(), free.right()));
    placed.moveBottom(std::min(placed.bottom(), free.bottom()));
    placed.moveLeft(std::max(placed.left(), free.left()));
    placed.moveTop(std::max(placed.top(), free.top()));
    if (placed != window->geometry().marginsAdded(frame))
        window->setGeometry(placed.marginsRemoved(frame));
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

namespace {

// Gives the pages of its stack that are not on show an ignored size, and
// the one on show its own again, whenever the page on show changes or a
// page comes in.
class CurrentPageSizes : public QObject {
public:
    explicit CurrentPageSizes(QStackedWidget* stack)
        : QObject(stack)
        , stack(stack)
    {
        stack->installEventFilter(this);
        connect(stack, &QStackedWidget::currentChanged, this, &CurrentPageSizes::apply);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == stack && event->type() == QEvent::LayoutRequest)
            apply();
        return false;
    }

private:
    void apply()
    {
        static const char* const kOwn = "screenfitOwnPolicy";
        for (int i = 0; i < stack->count(); ++i) {
            QWidget* page = stack->widget(i);
            if (!page->property(kOwn).isValid())
                page->setProperty(kOwn, QVariant::fromValue(page->sizePolicy()));
            QSizePolicy wanted = page->property(kOwn).value<QSizePolicy>();
            if (page != stack->currentWidget())
                wanted = QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
            if (page->sizePolicy() != wanted)
                page->setSizePolicy(wanted);
        }
    }

    QStackedWidget* stack;
};

} // namespace

void screenfit::sizeByCurrentPage(QStackedWidget* stack)
{
    new CurrentPageSizes(stack);
}

QSize screenfit::PageStack::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint() : QSize(0, 0);
}
