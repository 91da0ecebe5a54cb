#pragma once
// What the quick-search window needs of the screen beyond its own window: the pointer position, the work
// area of the monitor under a point, and the window that has the keyboard focus, which it gives back after
// hiding. The X11 implementation asks the X server; FixedScreen is the double for tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace nuv::platform {

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

struct WorkArea {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// An opaque id of a top-level window of any program (an X window id on X11).
using ForeignWindow = std::uint64_t;

class Screen {
public:
    virtual ~Screen() = default;
    virtual Result<ScreenPoint> pointer_position() = 0;
    // The work area (less panels) of the monitor that contains the point; none when no monitor does.
    virtual Result<std::optional<WorkArea>> work_area_at(std::int32_t x, std::int32_t y) = 0;
    // The window that has the input focus now, if any.
    virtual std::optional<ForeignWindow> foreground_window() = 0;
    // Gives the focus to that window; fails when it is gone or the window manager refuses.
    virtual Result<void> set_foreground_window(ForeignWindow window) = 0;
};

// Opens the X11 screen of $DISPLAY; nullptr when there is none.
std::unique_ptr<Screen> open_x11_screen();

// A screen of fixed monitors for tests.
class FixedScreen final : public Screen {
public:
    struct Monitor {
        WorkArea bounds;
        WorkArea work_area;
    };

    Result<ScreenPoint> pointer_position() override {
        std::lock_guard lock(mutex);
        return pointer;
    }
    Result<std::optional<WorkArea>> work_area_at(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex);
        for (const Monitor& m : monitors)
            if (x >= m.bounds.x && y >= m.bounds.y && x < m.bounds.x + m.bounds.width &&
                y < m.bounds.y + m.bounds.height)
                return std::optional<WorkArea>(m.work_area);
        return std::optional<WorkArea>{};
    }
    std::optional<ForeignWindow> foreground_window() override {
        std::lock_guard lock(mutex);
        return foreground;
    }
    Result<void> set_foreground_window(ForeignWindow window) override {
        std::lock_guard lock(mutex);
        if (refuse_foreground) return fail("the window manager refused the focus");
        foreground = window;
        restored.push_back(window);
        return {};
    }

    std::mutex mutex;
    ScreenPoint pointer{960, 540};
    std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    std::optional<ForeignWindow> foreground;
    bool refuse_foreground = false;
    std::vector<ForeignWindow> restored;
};

}  // namespace nuv::platform
