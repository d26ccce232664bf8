// Windows laid out for a size that a laptop's screen may not hold at its
// scaling: they keep that size where the screen's free area (the screen less
// its taskbar) holds it, and take as much of the free area as there is
// otherwise, so that nothing of them hangs under the taskbar; what then no
// longer fits scrolls.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QStackedWidget>

#include <functional>

class QScreen;
class QScrollArea;
class QWidget;

namespace screenfit {

// `designed`, cut to what the free area of `screen` holds with `frame`
// around the window; `designed` itself when there is no screen.
QSize fittedSize(const QSize& designed, const QScreen* screen, const QMargins& frame = {});

// Where a window of `designed` size goes in the free area `free` with `frame`
// around it: the window's own rectangle (without the frame), cut to what
// the area holds and centred in it with its frame.
QRect placedIn(const QSize& designed, const QRect& free, const QMargins& frame);

// What the window manager may still put around a top-level window whose
// frame it has not told yet: on X11 a window is framed after it is mapped.
// A title bar and borders of the larger desktops fit in it.
inline constexpr QMargins kUnknownFrame(8, 40, 8, 8);

// The frame of the top-level `window` as it is fitted: what the system tells,
// none for a frameless window, kUnknownFrame while a framed window's frame is
// not known yet.
QMargins frameFor(const QWidget* window);

// Gives the top-level `window` its designed size now and, as it first shows,
// fittedSize() on its screen, centred with its frame in the free area: the
// system's default spot for a new window can leave it hanging off the bottom.
// Where the frame is not known yet, the window leaves kUnknownFrame for it,
// and is fitted again to the real frame once the system tells it, so that
// its title bar is on the screen. A window of fixed size stays fixed, at the
// fitted size.
void fitWhenShown(QWidget* window, const QSize& designed);

// Resizes the shown top-level `window` to `wanted`, cut to the free area of
// its screen, and moves it back inside that area where the new size would
// hang over an edge.
void resizeWithin(QWidget* window, const QSize& wanted);

// A page area that shows the window's background through and takes no focus
// of its own; it scrolls only when its content does not fit. Without a
// content yet, setScrollContent() hands it one later.
void makeScrollArea(QScrollArea* area, QWidget* content = nullptr);
// Handing a scroll area its content lays all of it out at once.
void setScrollContent(QScrollArea* area, QWidget* content);

// Pages of which only the one on show decides the least size: what a hidden
// page needs must not make the shown one scroll. The preferred size stays
// that of the largest page, so where there is room nothing moves when the
// pages change.
class PageStack : public QStackedWidget {
public:
    explicit PageStack(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
};

// Makes only the page on show in `stack` decide its least size, as
// PageStack does, for a stack that is not one's own (a tab widget's):
// the pages not on show are ignored by the layout.
void sizeByCurrentPage(QStackedWidget* stack);

// Replaces what the system tells of a window's frame, for a test on a
// platform without frames; an empty function restores it.
void setFrameSourceForTest(std::function<QMargins(const QWidget*)> source);

} // namespace screenfit
