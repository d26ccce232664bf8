// Window classification under Wine with real windows: the single-instance
// guard must tell a usable window from a hidden, tool, owned or hung one.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/TopLevelWindows.h"

#include <windows.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace kestal::platform;

namespace {

HWND makeWindow(DWORD exStyle, HWND owner, bool visible)
{
    static bool registered = false;
    const wchar_t* cls = L"KestalWindowsTest";
    if (!registered) {
        WNDCLASSW wc {};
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

// Windows made on a thread of their own, as a launcher's are on its window
// thread, while this one only lists them. A window counts as hung when its
// thread has taken no message for five seconds and is not waiting for one:
// made and listed on one thread that never waits, the windows were hung
// whenever a loaded machine kept that thread from a processor that long.
class WindowThread {
public:
    // `waits`: the thread waits for messages, as a working window thread
    // does; otherwise it takes none until it is told to end.
    WindowThread(std::function<std::vector<HWND>()> make, bool waits)
        : stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        std::promise<std::vector<HWND>> made;
        std::future<std::vector<HWND>> windowsMade = made.get_future();
        thread = std::thread([this, make, waits, &made] {
            const std::vector<HWND> windows = make();
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's message queue
            threadId = GetCurrentThreadId();
            made.set_value(windows);
            if (waits) {
                while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                    DispatchMessageW(&msg);
            } else {
                WaitForSingleObject(stop, INFINITE);
            }
            for (auto w = windows.rbegin(); w != windows.rend(); ++w)
                DestroyWindow(*w);
        });
        windows = windowsMade.get();
    }
    ~WindowThread()
    {
        SetEvent(stop);
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
        CloseHandle(stop);
    }

    std::vector<HWND> windows;

private:
    HANDLE stop;
    DWORD threadId = 0;
    std::thread thread;
};

} // namespace

TEST_CASE("windows of this process are listed with their kind")
{
    WindowThread made(
        [] {
            HWND plain = makeWindow(0, nullptr, true);
            HWND hidden = makeWindow(0, nullptr, false);
            HWND tool = makeWindow(WS_EX_TOOLWINDOW, nullptr, true);
            HWND owned = makeWindow(0, hidden, true);
            return std::vector<HWND> { plain, hidden, tool, owned };
        },
        true);
    for (HWND w : made.windows)
        REQUIRE(w);
    const HWND plain = made.windows[0], hidden = made.windows[1], tool = made.windows[2], owned = made.windows[3];
    // Answered from the thread's message loop: it waits for messages now.
    REQUIRE(SendMessageTimeoutW(plain, WM_NULL, 0, 0, SMTO_NORMAL, 60000, nullptr));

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
}

TEST_CASE("a window whose thread takes no messages is hung")
{
    WindowThread made([] { return std::vector<HWND> { makeWindow(0, nullptr, true) }; }, false);
    REQUIRE(made.windows[0]);
    // Five seconds without a message make a window hung; a loaded machine
    // only makes the pause longer.
    Sleep(6000);
    const auto windows = topLevelWindowsOf(GetCurrentProcessId());
    REQUIRE(windows.has_value());
    const TopLevelWindow* w = find(*windows, made.windows[0]);
    REQUIRE(w);
    CHECK(w->visible);
    CHECK(w->hung);
}

TEST_CASE("another process's windows are not listed")
{
    HWND plain = makeWindow(0, nullptr, true);
    const auto windows = topLevelWindowsOf(GetCurrentProcessId() + 4);
    REQUIRE(windows.has_value());
    CHECK(find(*windows, plain) == nullptr);
    DestroyWindow(plain);
}

TEST_CASE("a posted close names its window, as a native event filter receives it")
{
    HWND plain = makeWindow(0, nullptr, false);
    REQUIRE(plain);
    // What taskkill and the end of a session post, then a message of another kind.
    REQUIRE(PostMessageW(plain, WM_CLOSE, 0, 0));
    REQUIRE(PostMessageW(plain, WM_NULL, 0, 0));
    MSG close {};
    REQUIRE(PeekMessageW(&close, plain, 0, 0, PM_REMOVE));
    MSG other {};
    REQUIRE(PeekMessageW(&other, plain, 0, 0, PM_REMOVE));
    CHECK(closedWindowOfNativeMessage("windows_generic_MSG", &close) == reinterpret_cast<std::uint64_t>(plain));
    CHECK_FALSE(closedWindowOfNativeMessage("windows_generic_MSG", &other).has_value());
    CHECK_FALSE(closedWindowOfNativeMessage("windows_dispatcher_MSG", &close).has_value());
    CHECK_FALSE(closedWindowOfNativeMessage("windows_generic_MSG", nullptr).has_value());
    DestroyWindow(plain);
}
