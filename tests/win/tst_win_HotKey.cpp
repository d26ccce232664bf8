// RegisterHotKey backend under Wine: a key is refused while another window
// holds it, and WM_HOTKEY is recognised in a native message.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/HotKey.h"

#include <windows.h>

using namespace kestal::platform;

namespace {

struct Window {
    Window() { handle = CreateWindowExW(0, L"STATIC", L"hotkey", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }
    ~Window() { DestroyWindow(handle); }
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(handle); }
    HWND handle;
};

constexpr unsigned kF9 = kVirtualKeyF1 + 8;

} // namespace

TEST_CASE("a key held by another window is refused until it is released")
{
    Window first;
    Window second;
    REQUIRE(first.handle);
    REQUIRE(second.handle);
    HotKeyRegistrar& keys = hotKeys();

    CHECK(keys.registerHotKey(first.id(), 1, kHotKeyNoRepeat, kF9) == HotKeyStatus::Registered);
    CHECK(keys.registerHotKey(second.id(), 1, kHotKeyNoRepeat, kF9) == HotKeyStatus::Refused);
    CHECK(keys.registerHotKey(second.id(), 1, kHotKeyNoRepeat, kF9 + 1) == HotKeyStatus::Registered);

    keys.unregisterHotKey(first.id(), 1);
    CHECK(keys.registerHotKey(second.id(), 2, kHotKeyNoRepeat, kF9) == HotKeyStatus::Registered);
    keys.unregisterHotKey(second.id(), 1);
    keys.unregisterHotKey(second.id(), 2);
}

TEST_CASE("a posted WM_HOTKEY is read back as its id")
{
    Window window;
    REQUIRE(PostMessageW(window.handle, WM_HOTKEY, 1, MAKELPARAM(0, kF9)));
    MSG msg {};
    REQUIRE(PeekMessageW(&msg, window.handle, WM_HOTKEY, WM_HOTKEY, PM_REMOVE));

    const auto id = hotKeyIdOfNativeMessage("windows_generic_MSG", &msg);
    REQUIRE(id.has_value());
    CHECK(*id == 1);
    CHECK_FALSE(hotKeyIdOfNativeMessage("windows_dispatcher_MSG", &msg).has_value());
    CHECK_FALSE(hotKeyIdOfNativeMessage("windows_generic_MSG", nullptr).has_value());

    msg.message = WM_KEYDOWN;
    CHECK_FALSE(hotKeyIdOfNativeMessage("windows_generic_MSG", &msg).has_value());
}
