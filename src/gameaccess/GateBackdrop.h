// The painted backdrop shared by the game-account dialogs: a background
// picture scaled to cover the window, film grain over it, a rounded frame.
#pragma once

#include <QPixmap>

class QDialog;
class QFrame;
class QWidget;

namespace GateBackdrop {

// ":/assets/tex/grain_hi.png" when "VANTOR_GRAIN" is "hi", else the low one.
QString grainPath();

// The picture scaled to `window` in device pixels (covering it), with the
// grain tiled over it from (0, 0). Null when the picture is null or the size
// comes to nothing.
QPixmap compose(const QPixmap& picture, const QPixmap& grain, const QWidget* window);

// Clips to the rounded window, draws the cached picture centred (or the plain
// fill with grain), then strokes the frame.
void paint(QWidget* window, const QPixmap& cached, const QPixmap& grain);

// Lays out the dialogs' common frame on `dialog`: a title row with the close
// button (rejects the dialog) over a centred 380 px panel, which it returns
// for the dialog to fill.
QFrame* buildFrame(QDialog* dialog, int bottomMargin);

} // namespace GateBackdrop
