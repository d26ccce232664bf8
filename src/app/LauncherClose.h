// One way out of the launcher, whichever of its windows the close reaches.
// Windows closes a program by posting a close to each of its top-level
// windows (the login dialog and the hidden main window alike), in an order
// and at moments of its own: each of those closes, the dialog's own close
// button and the main window's, all end here. The main window's close runs
// the teardown (the hub's leave, the voice room, the relay), then the event
// loop ends, and it ends even where a window would veto a quit. The
// system's request is taken as it comes off the queue, before Qt turns it
// into a close event: Qt counts those as user input and holds them back from
// every pass that excludes input, and one held back can wait for a later
// wake that an idle dialog never gets.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QDialog;
class QWidget;

class LauncherClose : public QObject, public QAbstractNativeEventFilter {
public:
    LauncherClose(QWidget* mainWindow, QDialog* loginDialog, QObject* parent = nullptr);

    // Closes the main window (its teardown, or its question while a game
    // runs) and, once it has closed, ends the event loop. `from` names the
    // window that took the close, for the log.
    void end(const char* from);

    // What is left after the event loop (the application object's waits,
    // the threads it ends) gets `seconds`; past that the process ends
    // without them, so a close never leaves it running.
    static void boundExit(int seconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Serves a close request once the event that brought it is done.
    void request(const char* from);

    QWidget* m_main;
    QDialog* m_dialog;
    bool m_closing = false;
    bool m_queued = false;
};
