#include "platform/TopLevelWindows.h"

#include <windows.h>

namespace kestal::platform {

namespace {

struct EnumState {
    DWORD pid = 0;
    std::vector<TopLevelWindow> windows;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param)
{
    auto* state = reinterpret_cast<EnumState*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != state->pid)
        return TRUE;
    TopLevelWindow w;
    w.id = reinterpret_cast<std::uint64_t>(hwnd);
    w.visible = IsWindowVisible(hwnd) != FALSE;
    w.toolWindow = (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    w.hung = IsHungAppWindow(hwnd) != FALSE;
    if (HWND ownerWnd = GetWindow(hwnd, GW_OWNER)) {
        w.hasOwner = true;
        w.ownerVisible = IsWindowVisible(ownerWnd) != FALSE;
        DWORD ownerPid = 0;
        GetWindowThreadProcessId(ownerWnd, &ownerPid);
        w.ownerPid = ownerPid;
    }
    state->windows.push_back(w);
    return TRUE;
}

} // namespace

std::optional<std::vector<TopLevelWindow>> topLevelWindowsOf(std::uint32_t pid)
{
    EnumState state;
    state.pid = pid;
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&state)))
        return std::nullopt;
    return std::move(state.windows);
}

std::optional<std::uint64_t> closedWindowOfNativeMessage(std::string_view eventType, const void* message)
{
    if (eventType != "windows_generic_MSG" || !message)
        return std::nullopt;
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_CLOSE || !msg->hwnd)
        return std::nullopt;
    return reinterpret_cast<std::uint64_t>(msg->hwnd);
}

} // namespace kestal::platform
