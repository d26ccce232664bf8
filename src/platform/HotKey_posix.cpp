// Linux backend of HotKey: a passive key grab on the X11 root window, on a
// display connection of our own whose socket the Qt event loop watches. Any
// other desktop (Wayland, offscreen) has no global hot keys to offer.
#include "platform/HotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <vector>

// X11 last: its macros (None, Bool, Status, KeyPress) collide with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestal::platform {
namespace {

constexpr unsigned kModAlt = 0x0001;
constexpr unsigned kModControl = 0x0002;
constexpr unsigned kModShift = 0x0004;
constexpr unsigned kModWin = 0x0008;
constexpr unsigned kVirtualKeyF24 = 0x87;

// Windows ignores Caps Lock and Num Lock for hot keys; under X11 they are
// modifier bits, so each grab is repeated with every combination of them.
constexpr std::array<unsigned, 4> kLockVariants = { 0, LockMask, Mod2Mask, LockMask | Mod2Mask };

bool g_grabRefused = false;

int recordGrabError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

class X11HotKeys final : public HotKeyRegistrar {
public:
    ~X11HotKeys() override
    {
        delete m_notifier.data();
        if (m_display)
            XCloseDisplay(m_display);
    }

    HotKeyStatus registerHotKey(std::uintptr_t window, int id, unsigned modifiers, unsigned virtualKey) override
    {
        // One grab per id: a key left behind by a window that has gone (which
        // would take its key along on Windows) is replaced, not doubled.
        unregisterHotKey(window, id);
        if (virtualKey < kVirtualKeyF1 || virtualKey > kVirtualKeyF24 || !open())
            return HotKeyStatus::Unsupported;
        const KeyCode code = XKeysymToKeycode(m_display, XK_F1 + (virtualKey - kVirtualKeyF1));
        if (code == 0)
            return HotKeyStatus::Unsupported;
        Grab grab { id, code, x11Modifiers(modifiers), (modifiers & kHotKeyNoRepeat) != 0, false };

        // A key that another client holds is refused with BadAccess, which
        // Xlib reports asynchronously: sync before and after to catch exactly
        // the errors of these requests.
        XSync(m_display, False);
        g_grabRefused = false;
        const auto previous = XSetErrorHandler(recordGrabError);
        for (unsigned lock : kLockVariants)
            XGrabKey(m_display, code, grab.modifiers | lock, root(), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        scheduleDrain();

        if (g_grabRefused) {
            ungrab(grab);
            return HotKeyStatus::Refused;
        }
        m_grabs.push_back(grab);
        return HotKeyStatus::Registered;
    }

    void unregisterHotKey(std::uintptr_t window, int id) override
    {
        for (auto it = m_grabs.begin(); it != m_grabs.end();) {
            if (it->id == id) {
                ungrab(*it);
                it = m_grabs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void setPressHandler(PressHandler handler) override { m_handler = std::move(handler); }

private:
    struct Grab {
        int id;
        KeyCode code;
        unsigned modifiers;
        bool noRepeat;
        bool down;
    };

    bool open()
    {
        if (m_display)
            return true;
        if (!QCoreApplication::instance() || QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // Held keys then repeat as presses without releases, so a press while
        // the key is still down is recognisably a repeat.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(m_display, True, &detectable);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, qApp);
        QObject::connect(m_notifier.data(), &QSocketNotifier::activated, m_notifier.data(), [this] { drain(); });
        return true;
    }

    Window root() const { return DefaultRootWindow(m_display); }

    static unsigned x11Modifiers(unsigned modifiers)
    {
        unsigned mask = 0;
        if (modifiers & kModAlt)
            mask |= Mod1Mask;
        if (modifiers & kModControl)
            mask |= ControlMask;
        if (modifiers & kModShift)
            mask |= ShiftMask;
        if (modifiers & kModWin)
            mask |= Mod4Mask;
        return mask;
    }

    void ungrab(const Grab& grab)
    {
        for (unsigned lock : kLockVariants)
            XUngrabKey(m_display, grab.code, grab.modifiers | lock, root());
        XFlush(m_display);
    }

    // Xlib may already hold queued events after a sync, which the socket
    // notifier would not announce.
    void scheduleDrain()
    {
        if (m_notifier)
            QMetaObject::invokeMethod(
                m_notifier.data(), [this] { drain(); }, Qt::QueuedConnection);
    }

    void drain()
    {
        std::vector<int> pressed;
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            const unsigned state = event.xkey.state & ~(LockMask | Mod2Mask);
            for (Grab& grab : m_grabs) {
                if (grab.code != event.xkey.keycode || grab.modifiers != state)
                    continue;
                if (event.type == KeyRelease) {
                    grab.down = false;
                } else if (!(grab.noRepeat && grab.down)) {
                    grab.down = true;
                    pressed.push_back(grab.id);
                } else {
                    grab.down = true;
                }
            }
        }
        // The handler may register or unregister keys: call it only after the
        // walk over the grabs has finished.
        for (int id : pressed) {
            if (m_handler)
                m_handler(id);
        }
    }

    Display* m_display = nullptr;
    QPointer<QSocketNotifier> m_notifier;
    std::vector<Grab> m_grabs;
    PressHandler m_handler;
};

HotKeyRegistrar* g_fake = nullptr;

} // namespace

HotKeyRegistrar& hotKeys()
{
    static X11HotKeys system;
    return g_fake ? *g_fake : system;
}

void setHotKeysForTesting(HotKeyRegistrar* fake)
{
    g_fake = fake;
}

std::optional<std::intptr_t> hotKeyIdOfNativeMessage(std::string_view, const void*)
{
    return std::nullopt;
}

} // namespace kestal::platform
