// What widget tests share: the launcher's own fonts and style sheet, so text
// is drawn the same on every machine, colour checks that hold whatever the
// antialiasing, and answering the modal boxes a flow opens.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class MainWindow;
class QObject;
class QWidget;

namespace testui {

// Registers every font the launcher ships (once per process). False when a
// font failed.
bool registerLauncherFonts();

// The fonts, and the launcher's interface font as the application font, as
// start-up does. Without this, which face draws Chinese text depends on what
// the machine has installed.
bool useLauncherFonts();

// The fonts, the link colour and the launcher's whole style sheet, as
// start-up sets them, for screenshots and for checks that depend on the
// themed look.
bool applyLook();

// Whether some pixel in `area` is `colour` drawn over `background` with at
// least `coverage` (0..1): it lies on the line between the two colours,
// within `tolerance` per channel. Antialiased text has few pixels of the
// pure colour, and which ones depends on hinting; a blend does not.
bool hasBlend(const QImage& image, const QRect& area, const QColor& background, const QColor& colour,
    double coverage = 0.6, int tolerance = 12);

// The colour the first text of `w` (its children included) that contains
// `text` is drawn in, as the style chose it for the state shown; invalid when
// no such text is drawn. Read from what painting asks for, not from pixels,
// so fonts and antialiasing do not enter.
QColor textColour(QWidget* w, const QString& text);

// Runs fn on the next modal box or dialog that opens (polled, so it also
// finds boxes opened inside nested event loops). The poll dies with context,
// so a box that never came cannot leak into the next case.
void onNextModal(QObject* context, std::function<void(QWidget*)> fn);

// A tool tip's text as Qt shows it: read as rich text when it looks like
// markup, as written otherwise.
QString shownToolTip(const QString& tip);

// Whether the whole of `w` lies inside every widget above it, up to its
// window: nothing of it is cut off or scrolled out of view.
bool wholeInWindow(const QWidget* w);

// Two vertical scroll bars shown at once where one area holds the other,
// named; empty when no area on show scrolls inside another that scrolls.
QString nestedScrollBars(const QWidget* window);

// What of the main window's header (title bar, account card, tab row) is
// not in view in its whole height; empty when all of it is. A window
// narrower than its page scrolls sideways.
QString headerOutOfView(const MainWindow& window);

// Scrolls every area that holds `w` until all of it shows, innermost first.
void scrollTo(QWidget* w);

// A main window built whole, entered as the screenshot account and shown on
// the screen as start-up shows it; null when it was never exposed.
std::unique_ptr<MainWindow> shownMainWindow();

// Delivers the posted events and those they post in turn, without waiting:
// the layouts, and what a page queues after them (its scrolling into view).
void settle();

} // namespace testui
