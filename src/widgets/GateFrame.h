#pragma once

class QDialog;
class QFrame;
class QSize;

// The dark frameless look the sign-in gate started and other small dialogs
// share: a 40 px strip with the "×" close button, under it a panel of a fixed
// width centred in what is left.
namespace gateframe {

// Frameless window, the gate's gradient and border, the close button's look.
// For dialogs that do not paint their own background. Fixed at `size`, or at
// as much of it as the primary screen's free area holds.
void styleDialog(QDialog* dialog, const QSize& size);

// Lays the strip and the panel into the dialog; the close button rejects it.
// The caller gives the panel its own layout. With `scrolls`, what lies below
// the strip scrolls where the dialog is shorter than the panel needs.
QFrame* addFrame(QDialog* dialog, int panelWidth, int bottomMargin, bool scrolls = false);

// The dialog's height at its width that shows the whole of its panel, the
// margin below included, without scrolling.
int wholeHeight(QDialog* dialog);

} // namespace gateframe
