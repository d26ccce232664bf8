// A window the program hides may stay hidden for the rest of the session:
// the login dialog behind the main window, the main window while the player
// signs in again, a friend window or conversation closed and kept for its
// next opening. Each held its window's buffer, a copy of its whole area, all
// the while. Installed once on the application object, this lets the buffer
// go when the program hides a window; the next show paints it again. A
// window the system hides (minimised) keeps it, as it comes back at once.
#pragma once

#include <QObject>

class HiddenWindowBuffers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
