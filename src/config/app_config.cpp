/*
 * Assembles the constants of the build into the one context the shell is built from, and answers
 * whether a window may call a plug-in operation. The build_application_context function gathers
 * the windows, both content security policies, the updater's settings and a drawn icon, and ends
 * the program if the address or version does not parse. The permission table is built once, on
 * first use; the context holds a pointer to the same table that permits reads, so the two cannot
 * disagree.
 */
#include "src/config/app_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/http/url.hpp"
#include "src/config/policy.hpp"

#ifndef NUV_UPDATER_PUBKEY
// Applies only where the build has not already defined the macro.
#define NUV_UPDATER_PUBKEY ""
#endif

namespace nuv::config {

// The labels are the constants that make_permission_table grants to. A window added here under
// another label is refused every plug-in operation until the table names it too.
std::vector<shell::WindowConfig> window_configs() {
    shell::WindowConfig main;
    main.label = std::string(MAIN_WINDOW);
    main.title = "NUV Davo";
    main.url = "index.html";
    main.width = 1280;
    main.height = 850;
    main.min_width = 440;
    main.min_height = 600;
    main.center = false;
    main.resizable = true;
    main.focus = true;
    main.visible = true;
    // On Linux the main window has the system's frame: the window manager's title bar with its buttons (or
    // GTK's own where GTK draws the decorations), as every other window of the desktop; the page draws window
    // buttons only where the window is frameless (Windows).
    main.decorations = true;
    main.always_on_top = false;
    main.skip_taskbar = false;

    shell::WindowConfig quick;
    quick.label = std::string(QUICK_SEARCH_WINDOW);
    // The escapes are the UTF-8 bytes of an em dash. A hex escape takes in any hex digits that
    // follow it, so the space after the last one also ends it.
    quick.title = "NUV Davo \xE2\x80\x94 Quick Search";
    quick.url = "index.html?quick-search";
    quick.width = 900;
    quick.height = 520;
    quick.center = true;
    quick.resizable = false;
    quick.focus = true;
    quick.visible = false;
    // Its page loads once the main window's start is done (which the user waits for), or when first shown.
    quick.load_later = true;
    quick.decorations = false;
    quick.always_on_top = true;
    quick.skip_taskbar = true;
    return {main, quick};
}

namespace {

// Flattens the grants into one map entry per operation, so that permits needs a single lookup.
// Every entry gets the same rule: both windows, local pages only.
PermissionTable make_permission_table() {
    struct Grant {
        std::string_view plugin;
        std::vector<std::string_view> operations;
    };
    // An operation left out of this list is refused, since permits treats an unknown key as
    // denied.
    const std::vector<Grant> grants = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                    "title", "close", "minimize", "start_dragging", "toggle_maximize"}},
        {"dialog", {"open"}},
    };
    PermissionTable table;
    // The key joins both names: "dialog" and "open" give "plugin:dialog|open".
    for (const Grant& g : grants)
        for (std::string_view op : g.operations)
            table.emplace(fmt::format("plugin:{}|{}", g.plugin, op),
                          Permission{{std::string(MAIN_WINDOW), std::string(QUICK_SEARCH_WINDOW)}, true});
    return table;
}

// Accepts exactly three runs of decimal digits separated by dots, and leaves `out` untouched on
// failure. For "1.0.1" the parts end at 1, 3 and 5, giving {1, 0, 1}.
bool parse_semver(std::string_view text, SemVer& out) {
    unsigned parts[3];
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find('.', at);
        // The last part takes all the remaining text, so a fourth number or a suffix, as in
        // "1.0.1-beta", fails the digit check instead of being ignored.
        if (i == 2) end = text.size();
        // Catches a missing dot ("1.0") and an empty part ("1..2" or "1.0.").
        if (end == std::string_view::npos || end == at) return false;
        unsigned v = 0;
        for (char c : text.substr(at, end - at)) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        parts[i] = v;
        at = end + 1;
    }
    out = {parts[0], parts[1], parts[2]};
    return true;
}

// The precision bounds the print because a string_view need not end in a null character.
[[noreturn]] void build_fault(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace

// The static lives until the program exits, which keeps the pointer stored in the context valid.
const PermissionTable& permission_table() {
    static const PermissionTable table = make_permission_table();
    return table;
}

bool permits(std::string_view key, std::string_view window_label, bool local) {
    const auto& table = permission_table();
    auto it = table.find(key);
    if (it == table.end()) return false;
    // Checked before the windows: a page of another origin is refused even inside a listed window.
    if (it->second.local_only && !local) return false;
    for (const std::string& w : it->second.windows)
        if (w == window_label) return true;
    return false;
}

// Computes each pixel from its distance to the shapes, all scaled by `size`. At 64 the centre is
// 31.5, the corner radius 14.08, the ring's radius 17.92 and the dot's 5.76.
shell::Image application_icon(int size) {
    // A rounded square of deep blue with a light ring and a dot: the program's mark, drawn with soft edges.
    shell::Image image;
    image.width = image.height = size;
    image.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    const double s = size, c = (s - 1) / 2.0, radius = s * 0.22;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Zero within the inner core and growing only beyond it, which leaves the sides
            // straight and rounds just the corners.
            const double dx = std::max(0.0, std::abs(x - c) - (c - radius));
            const double dy = std::max(0.0, std::abs(y - c) - (c - radius));
            const double corner = std::sqrt(dx * dx + dy * dy) - radius;  // < 0 inside the square
            // Coverage falls from 1 to 0 across one pixel around the edge. At size 64, the middle
            // of the left side has dx 14.08, so `corner` is about 0 and the pixel half covered;
            // the pixel at (0, 0) has `corner` near 5.8 and is fully transparent.
            const double square = std::clamp(0.5 - corner, 0.0, 1.0);
            const double d = std::hypot(x - c, y - c);
            const double ring = std::clamp(s * 0.045 - std::abs(d - s * 0.28) + 0.5, 0.0, 1.0);
            const double dot = std::clamp(s * 0.09 - d + 0.5, 0.0, 1.0);
            // The larger of the two, not their sum, keeps the blend factor within 0 to 1.
            const double light = std::max(ring, dot);
            // Blends linearly from the blue (1f, 4e, a8) to the light colour (f2, f6, ff).
            const double r = 0x1f + (0xf2 - 0x1f) * light, g = 0x4e + (0xf6 - 0x4e) * light,
                         b = 0xa8 + (0xff - 0xa8) * light;
            std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(b);
            // Only alpha carries the square's edge; the colours are not multiplied by it.
            p[3] = static_cast<std::uint8_t>(255 * square);
        }
    }
    return image;
}

ApplicationContext build_application_context() {
    ApplicationContext ctx;
    ctx.product_name = std::string(PRODUCT_NAME);
    ctx.version = std::string(VERSION);
    ctx.identifier = std::string(IDENTIFIER);
    ctx.windows = window_configs();
    ctx.release_policy = release_policy();
    ctx.development_policy = development_policy();
    // Parsed only as a check; the context keeps the address as text.
    if (!client::parse_url(DEVELOPMENT_ADDRESS)) build_fault("the development address must be a URL");
    ctx.development_address = std::string(DEVELOPMENT_ADDRESS);
    ctx.distribution_folder = std::string(DISTRIBUTION_FOLDER);
    ctx.packaging_icons = {"icons/windows/32x32.png", "icons/windows/128x128.png", "icons/windows/128x128@2x.png",
                           "icons/windows/icon.ico"};
    json::Value updater = json::Object{};
    updater.push("pubkey", json::Value(std::string(NUV_UPDATER_PUBKEY)));
    updater.push("requireSignedVersion", json::Value(true));
    json::Value windows = json::Object{};
    windows.push("installMode", json::Value("passive"));
    updater.push("windows", std::move(windows));
    ctx.plugins.emplace("updater", std::move(updater));
    ctx.package.name = std::string(PRODUCT_NAME);
    // Parsed from the same constant as `ctx.version`, so the text and the numbers agree.
    if (!parse_semver(VERSION, ctx.package.version)) build_fault("the version must be a semantic version");
    ctx.package.crate_name = std::string(PACKAGE_NAME);
    ctx.default_window_icon = application_icon(64);
    ctx.permissions = &permission_table();
    return ctx;
}

}  // namespace nuv::config
