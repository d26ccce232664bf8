// The top-level windows of a process, with what the single-instance guard
// needs to tell a usable window from a helper or a hung one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestal::platform {

struct TopLevelWindow {
    std::uint64_t id = 0;
    bool visible = false;
    bool toolWindow = false; // WS_EX_TOOLWINDOW; _NET_WM_WINDOW_TYPE_UTILITY on X11
    bool hung = false; // IsHungAppWindow; never on X11
    bool hasOwner = false; // GetWindow(GW_OWNER); WM_TRANSIENT_FOR on X11
    bool ownerVisible = false; // only meaningful with an owner
    std::uint32_t ownerPid = 0; // process of the owner window, 0 when unknown
};

// The top-level windows that belong to `pid`, or nullopt when the windows of
// the desktop cannot be enumerated at all (no X display): an unknown answer,
// which callers must never take as "no window".
std::optional<std::vector<TopLevelWindow>> topLevelWindowsOf(std::uint32_t pid);

// The window a close request is for (WM_CLOSE, as the system posts it to
// every top-level window of a program it ends), from a native event as an
// application's native event filter receives it ("windows_generic_MSG");
// nullopt for every other event and on systems without such requests.
std::optional<std::uint64_t> closedWindowOfNativeMessage(std::string_view eventType, const void* message);

} // namespace kestal::platform
