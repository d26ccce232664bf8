// System-wide hot keys: RegisterHotKey on Windows; on Linux a key grab on the
// X11 root window when the desktop runs on X11, "unsupported" otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kestal::platform {

// Keys and modifiers are given as Windows virtual-key codes and MOD_* bits on
// every system, so callers never translate.
inline constexpr unsigned kHotKeyNoRepeat = 0x4000; // MOD_NOREPEAT
inline constexpr unsigned kVirtualKeyF1 = 0x70; // VK_F1; F12 is 0x7B

enum class HotKeyStatus {
    Registered,
    Refused, // the system said no, typically because another program holds the key
    Unsupported, // this desktop offers no global hot keys (Linux without X11)
};

class HotKeyRegistrar {
public:
    using PressHandler = std::function<void(int id)>;

    virtual ~HotKeyRegistrar() = default;

    // Registers hot key `id` on the native window `window` (an HWND; the X11
    // backend grabs on the root window and only keeps the value).
    virtual HotKeyStatus registerHotKey(std::uintptr_t window, int id, unsigned modifiers, unsigned virtualKey) = 0;
    virtual void unregisterHotKey(std::uintptr_t window, int id) = 0;

    // Receives the presses that the backend sees itself (X11 and test fakes),
    // on the thread that registered. Windows posts its presses to the window
    // instead: see hotKeyIdOfNativeMessage.
    virtual void setPressHandler(PressHandler handler) = 0;
};

// The registrar in use: the system's, or the one a test installed.
HotKeyRegistrar& hotKeys();

// Test seam: routes hotKeys() to `fake` until called again with nullptr.
void setHotKeysForTesting(HotKeyRegistrar* fake);

// The hot key id carried by a native event as an application's native event
// filter receives it ("windows_generic_MSG" holding WM_HOTKEY); nullopt for
// every other event and on systems whose presses come through the handler.
std::optional<std::intptr_t> hotKeyIdOfNativeMessage(std::string_view eventType, const void* message);

} // namespace kestal::platform
