// The boss key: one function key, system-wide, that hides the main window and
// brings it back on the next press.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

class BossKeyManager : public QAbstractNativeEventFilter {
public:
    static BossKeyManager& instance();

    // Leaves any registration, then registers F<fKey> on the window when
    // enabled. The outcome is in isRegistered() and registrationFailed().
    void configure(QWidget* window, bool enabled, int fKey, QWidget* loginDialog);
    void unregister();

    bool isRegistered() const { return m_registered; }
    int hotKeyId() const { return m_hotKeyId; }
    int functionKey() const { return m_functionKey; }

    // Set when the last registration attempt was refused (or the desktop has
    // no global hot keys); stays set until its reader clears it.
    bool registrationFailed() const { return m_registrationFailed; }
    void clearRegistrationFailed() { m_registrationFailed = false; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The settings as start-up and the dialog read them.
    static bool storedEnabled();
    static int storedKey(); // clamped to 1 … 12

private:
    BossKeyManager() = default;
    ~BossKeyManager() override = default;

    void onPressed();

    bool m_registered = false;
    int m_hotKeyId = 0;
    bool m_registrationFailed = false;
    int m_functionKey = 0;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_loginDialog;
    // The native handle the key was registered on; the window's may change.
    quintptr m_registeredHandle = 0;
};
