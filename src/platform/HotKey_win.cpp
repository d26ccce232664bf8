// Windows backend of HotKey: RegisterHotKey on the caller's window. The press
// arrives as WM_HOTKEY in that window's message loop, where the application's
// native event filter meets it.
#include "platform/HotKey.h"

#include <windows.h>

namespace kestal::platform {
namespace {

class WinHotKeys final : public HotKeyRegistrar {
public:
    HotKeyStatus registerHotKey(std::uintptr_t window, int id, unsigned modifiers, unsigned virtualKey) override
    {
        return RegisterHotKey(reinterpret_cast<HWND>(window), id, modifiers, virtualKey) ? HotKeyStatus::Registered
                                                                                         : HotKeyStatus::Refused;
    }

    void unregisterHotKey(std::uintptr_t window, int id) override
    {
        UnregisterHotKey(reinterpret_cast<HWND>(window), id);
    }

    void setPressHandler(PressHandler) override { }
};

HotKeyRegistrar* g_fake = nullptr;

} // namespace

HotKeyRegistrar& hotKeys()
{
    static WinHotKeys system;
    return g_fake ? *g_fake : system;
}

void setHotKeysForTesting(HotKeyRegistrar* fake)
{
    g_fake = fake;
}

std::optional<std::intptr_t> hotKeyIdOfNativeMessage(std::string_view eventType, const void* message)
{
    if (eventType != "windows_generic_MSG" || !message)
        return std::nullopt;
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_HOTKEY)
        return std::nullopt;
    return static_cast<std::intptr_t>(msg->wParam);
}

} // namespace kestal::platform
