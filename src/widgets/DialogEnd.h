// Ending the dialogs of something that goes away (a room, a hub sign-in, a
// page window) the way the player's own cancel would: a nested exec()
// returns its cancel, a dialog opened without one reports finished(), and
// whatever follows the answer sees no confirmation. And opening a modal
// dialog without a nested exec(), for a caller that something may delete
// while the player thinks.
#pragma once

class QDialog;
class QWidget;

namespace dialogs {

// A dialog is rejected, any other window closed; null is ignored.
void end(QWidget* window);

// Ends every dialog shown over `root`: its visible QDialog descendants,
// questions and file pickers included. `root` itself stays.
void endUnder(QWidget* root);

// Shows `dialog` modal to the whole application, as exec() would, but
// returns at once: the answer comes through finished() and the like, after
// the handler that opened it has returned. The dialog deletes itself once
// closed.
void showModal(QDialog* dialog);

} // namespace dialogs
