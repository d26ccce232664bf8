// Dialogs that act for something which may end while they are open (a joined
// room, a hub sign-in), whatever their parent: when it ends, each ends as the
// player's own cancel would, with whatever is shown over it.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class KeptDialogs {
public:
    // Held weakly: a dialog that went by itself drops out. The same dialog
    // kept twice is kept once.
    void keep(QWidget* dialog);
    // Ends every dialog kept, and forgets them.
    void endAll();

private:
    QList<QPointer<QWidget>> m_kept;
};
