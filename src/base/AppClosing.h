// The player has confirmed closing the launcher. From then on nothing new
// starts: no enter, relay, game, file-sync step, download, add-on install or
// update, also not from the timers and replies that the close's last moment
// still serves while the session leave requests go out. It is never cleared:
// the process ends right after.
#pragma once

#include <QObject>

class AppClosing : public QObject {
    Q_OBJECT

public:
    static AppClosing* instance();

    // GUI thread: sets the state, then tells those with work queued (begun()).
    static void begin();
    // Any thread.
    static bool underway();

    // Dev builds only (false elsewhere): a running launcher again, for a
    // test's next window.
    static bool resetForTest();

signals:
    void begun();

private:
    AppClosing() = default;
};
