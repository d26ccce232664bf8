// Window classification under Wine with real windows: the single-instance
// guard must tell a usable window from a hidden, tool or owned one.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/TopLevelWindows.h"

#include <windows.h>

using namespace kestal::platform;

namespace {

HWND makeWindow(DWORD exStyle, HWND owner, bool visible)
{
    static bool registered = false;
    const wchar_t* cls = L"KestalWindowsTest";
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = cls;
        RegisterClassW(&wc);
        registered = true;
    }
    HWND hwnd = CreateWindowExW(exStyle, cls, L"test", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, owner, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    if (hwnd && visible)
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return hwnd;
}

const TopLevelWindow* find(const std::vector<TopLevelWindow>& windows, HWND hwnd)
{
    for (const TopLevelWindow& w : windows)
        if (w.id == reinterpret_cast<std::uint64_t>(hwnd))
            return &w;
    return nullptr;
}

} // namespace

TEST_CASE("windows of this process are listed with their kind")
{
    HWND plain = makeWindow(0, nullptr, true);
    HWND hidden = makeWindow(0, nullptr, false);
    HWND tool = makeWindow(WS_EX_TOOLWINDOW, nullptr, true);
    HWND owned = makeWindow(0, hidden, true);
    REQUIRE(plain);
    REQUIRE(hidden);
    REQUIRE(tool);
    REQUIRE(owned);

    const auto windows = topLevelWindowsOf(GetCurrentProcessId());
    REQUIRE(windows.has_value());

    const TopLevelWindow* p = find(*windows, plain);
    REQUIRE(p);
    CHECK(p->visible);
    CHECK_FALSE(p->toolWindow);
    CHECK_FALSE(p->hasOwner);
    CHECK_FALSE(p->hung);

    const TopLevelWindow* h = find(*windows, hidden);
    REQUIRE(h);
    CHECK_FALSE(h->visible);

    const TopLevelWindow* t = find(*windows, tool);
    REQUIRE(t);
    CHECK(t->toolWindow);

    const TopLevelWindow* o = find(*windows, owned);
    REQUIRE(o);
    CHECK(o->visible);
    CHECK(o->hasOwner);
    CHECK_FALSE(o->ownerVisible);
    CHECK(o->ownerPid == GetCurrentProcessId());

    for (HWND w : {owned, tool, hidden, plain})
        DestroyWindow(w);
}

TEST_CASE("another process's windows are not listed")
{
    HWND plain = makeWindow(0, nullptr, true);
    const auto windows = topLevelWindowsOf(GetCurrentProcessId() + 4);
    REQUIRE(windows.has_value());
    CHECK(find(*windows, plain) == nullptr);
    DestroyWindow(plain);
}
