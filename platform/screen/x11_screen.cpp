/*
 * Answers questions about pointer, work area and focus from an X server over one Display
 * connection, which open_x11_screen opens and the destructor closes. Each public query takes the
 * mutex for its whole length; window_property and desktop_work_area rely on the caller holding it
 * and must not lock again, as the mutex is not recursive. A work area is the RandR monitor under
 * the point cut down by the root window's _NET_WORKAREA. The focus is read from the root's
 * _NET_ACTIVE_WINDOW property and changed by sending a message of the same name.
 */
#include "platform/screen/screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace nuv::platform {

namespace {

// One connection of its own to the X server, used from any thread under its lock.
class X11Screen final : public Screen {
public:
    explicit X11Screen(Display* display) : display_(display) {}
    ~X11Screen() override { XCloseDisplay(display_); }

    Result<ScreenPoint> pointer_position() override {
        std::lock_guard lock(mutex_);
        Window root_return, child;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x,
                           &win_y, &mask))
            return fail("the pointer is on another screen");
        return ScreenPoint{static_cast<double>(root_x), static_cast<double>(root_y)};
    }

    Result<std::optional<WorkArea>> work_area_at(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex_);
        const Window root = DefaultRootWindow(display_);
        int count = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count);
        std::optional<WorkArea> found;
        for (int i = 0; i < count && monitors != nullptr; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            // The right and bottom edges are exclusive: with two monitors 1920 wide side by side,
            // x = 1920 belongs to the second.
            if (x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height) {
                found = WorkArea{m.x, m.y, m.width, m.height};
                break;
            }
        }
        if (monitors != nullptr) XRRFreeMonitors(monitors);
        if (!found) {
            // Without RandR monitors the screen itself is the one monitor.
            const int w = DisplayWidth(display_, DefaultScreen(display_));
            const int h = DisplayHeight(display_, DefaultScreen(display_));
            // The whole screen stands in only when no monitor was listed; a point outside all
            // listed monitors gives none.
            if (count == 0 && x >= 0 && y >= 0 && x < w && y < h) found = WorkArea{0, 0, w, h};
            else return found;
        }
        // The desktop's work area (the screen less its panels), as the window manager announces it.
        if (auto desk = desktop_work_area(root)) {
            // The work area spans the whole desktop, so it is intersected with the monitor. A
            // 1920x1080 monitor at (1920, 0) and a desktop area of 3840x1048 at (0, 32) give
            // 1920x1048 at (1920, 32).
            const std::int32_t left = std::max(found->x, desk->x), top = std::max(found->y, desk->y);
            const std::int32_t right = std::min(found->x + found->width, desk->x + desk->width);
            const std::int32_t bottom = std::min(found->y + found->height, desk->y + desk->height);
            // An empty intersection leaves the full monitor as the answer.
            if (right > left && bottom > top) found = WorkArea{left, top, right - left, bottom - top};
        }
        return found;
    }

    std::optional<ForeignWindow> foreground_window() override {
        std::lock_guard lock(mutex_);
        auto value = window_property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
        // Window id 0 is X's None: no window is active.
        if (!value || *value == 0) return std::nullopt;
        return value;
    }

    Result<void> set_foreground_window(ForeignWindow window) override {
        std::lock_guard lock(mutex_);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, static_cast<Window>(window), &attributes))
            return fail("the window no longer exists");
        // The event names the window to activate but is sent to the root with the substructure
        // masks, which is how a window manager gets to see it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: window managers honour it
        event.xclient.data.l[1] = CurrentTime;
        if (!XSendEvent(display_, DefaultRootWindow(display_), False,
                        SubstructureRedirectMask | SubstructureNotifyMask, &event))
            return fail("the window manager could not be asked for the focus");
        // Xlib buffers requests and nothing here waits for a reply, so without the flush the
        // message could sit unsent. Success means that the request went out, not that the focus
        // has moved.
        XFlush(display_);
        return {};
    }

private:
    std::optional<std::uint64_t> window_property(Window w, const char* name) {
        Atom type;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // True looks the atom up without creating it; a missing atom means that no client has used
        // this property name.
        const Atom atom = XInternAtom(display_, name, True);
        if (atom == None) return std::nullopt;
        if (XGetWindowProperty(display_, w, atom, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) !=
                Success ||
            data == nullptr)
            return std::nullopt;
        std::optional<std::uint64_t> out;
        // Xlib hands out format 32 items as unsigned long, 8 bytes each on 64-bit systems, so the
        // data must not be read as 32-bit integers.
        if (items == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        return out;
    }

    std::optional<WorkArea> desktop_work_area(Window root) {
        Atom type;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display_, "_NET_WORKAREA", True);
        if (atom == None) return std::nullopt;
        // Reads four values from offset 0: x, y, width and height of the first desktop in the
        // list.
        if (XGetWindowProperty(display_, root, atom, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) != Success ||
            data == nullptr)
            return std::nullopt;
        std::optional<WorkArea> out;
        if (items >= 4 && format == 32) {
            const auto* v = reinterpret_cast<long*>(data);
            out = WorkArea{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                           static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
        }
        XFree(data);
        return out;
    }

    std::mutex mutex_;
    Display* display_;
};

}  // namespace

// The connection passes to the X11Screen, whose destructor closes it.
std::unique_ptr<Screen> open_x11_screen() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    return std::make_unique<X11Screen>(display);
}

}  // namespace nuv::platform
