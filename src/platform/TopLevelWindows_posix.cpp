#include "platform/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kestal::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Never let a dead or unusual X server end the program: Xlib's default error
// handler exits the process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::optional<unsigned long> cardinalProperty(Display* dpy, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success
        || !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

bool hasWindowType(Display* dpy, Window w, Atom typeProperty, Atom wanted)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, typeProperty, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return false;
    bool found = false;
    if (type == XA_ATOM && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            found = found || atoms[i] == wanted;
    }
    XFree(data);
    return found;
}

bool isViewable(Display* dpy, Window w)
{
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
}

} // namespace

std::optional<std::vector<TopLevelWindow>> topLevelWindowsOf(std::uint32_t pid)
{
    std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
    if (!dpy)
        return std::nullopt;
    XSetErrorHandler(ignoreXError);
    const Atom pidAtom = XInternAtom(dpy.get(), "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(dpy.get(), "_NET_WM_WINDOW_TYPE", False);
    const Atom utilityAtom = XInternAtom(dpy.get(), "_NET_WM_WINDOW_TYPE_UTILITY", False);

    Window root = DefaultRootWindow(dpy.get());
    Window rootRet = 0, parentRet = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy.get(), root, &rootRet, &parentRet, &children, &count))
        return std::nullopt;

    // Without a window manager every top-level window is a direct child of
    // the root; with one, the client windows sit one level down in frames.
    std::vector<Window> candidates;
    for (unsigned int i = 0; i < count; ++i) {
        candidates.push_back(children[i]);
        Window r = 0, p = 0;
        Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (XQueryTree(dpy.get(), children[i], &r, &p, &inner, &innerCount) && inner) {
            for (unsigned int j = 0; j < innerCount; ++j)
                candidates.push_back(inner[j]);
            XFree(inner);
        }
    }
    if (children)
        XFree(children);

    std::vector<TopLevelWindow> result;
    for (Window w : candidates) {
        const auto owner = cardinalProperty(dpy.get(), w, pidAtom);
        if (!owner || *owner != pid)
            continue;
        TopLevelWindow info;
        info.id = w;
        info.visible = isViewable(dpy.get(), w);
        info.toolWindow = hasWindowType(dpy.get(), w, typeAtom, utilityAtom);
        Window transientFor = 0;
        if (XGetTransientForHint(dpy.get(), w, &transientFor) && transientFor != 0 && transientFor != root) {
            // An owner without _NET_WM_PID is one of Qt's helper windows
            // (the group leader), not a real owner.
            if (const auto ownerPid = cardinalProperty(dpy.get(), transientFor, pidAtom)) {
                info.hasOwner = true;
                info.ownerPid = std::uint32_t(*ownerPid);
                info.ownerVisible = isViewable(dpy.get(), transientFor);
            }
        }
        result.push_back(info);
    }
    return result;
}

std::optional<std::uint64_t> closedWindowOfNativeMessage(std::string_view, const void*)
{
    return std::nullopt;
}

} // namespace kestal::platform
