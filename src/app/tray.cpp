/*
 * Builds the tray's menu from the feature table and two fixed entries, and sends a chosen entry
 * back by its id, to the lifecycle functions or to the feature that owns it. The same id strings
 * are used in building and in handling, so they have to change together. A new language replaces
 * the whole menu on the main thread; callers on other threads wait for that with a time limit.
 */
#include "src/app/tray.hpp"

#include <cstdio>
#include <future>
#include <utility>

#include "protocol/locale_registry.hpp"
#include "src/app/feature.hpp"
#include "src/app/lifecycle.hpp"

namespace nuv::app {

std::vector<shell::MenuItem> build_tray_menu(std::string_view language) {
    const protocol::TrayLabels& labels = protocol::tray_labels(language);
    std::vector<shell::MenuItem> menu;
    for (const Feature& feature : features()) {
        // A feature without a label function gets no entry, though its other hooks still work.
        if (feature.tray_label)
            menu.push_back({std::string(feature.tray_item), std::string(feature.tray_label(language)), true});
    }
    menu.push_back(shell::MenuItem{"nuv-open", labels.open, true});
    menu.push_back(shell::MenuItem{"nuv-quit", labels.quit, true});
    return menu;
}

void handle_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == "nuv-open") {
        if (auto r = show_main_window(app); !r) app.emit_app_error(error_to_string(r.error()));
    } else if (item_id == "nuv-quit") {
        request_quit(app);
    } else {
        for (const Feature& feature : features()) {
            // There is no break, so features sharing one item id would each be called. An id that
            // nobody owns is ignored.
            if (feature.on_tray_item && feature.tray_item == item_id) feature.on_tray_item(app);
        }
    }
}

void handle_tray_icon_event(App& app, shell::TrayIconEvent event) {
    if (event != shell::TrayIconEvent::Activated) return;
    if (auto r = show_main_window(app); !r) app.emit_app_error(error_to_string(r.error()));
}

bool tray_shown(App& app) {
    shell::Tray* tray = app.shell.tray(TRAY_ID);
    return tray != nullptr && tray->is_shown();
}

std::string_view hidden_to_tray_notice(std::string_view language) {
    return protocol::tray_labels(language).closed_to_tray;
}

void build_tray(App& app) {
    shell::TrayConfig config;
    config.id = std::string(TRAY_ID);
    config.icon = app.default_window_icon;
    config.tooltip = "NUV Davo";
    config.menu = build_tray_menu(protocol::default_interface_language());
    // Both callbacks keep a reference to the application, which must outlive the tray.
    config.on_menu = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
    config.on_icon = [&app](shell::TrayIconEvent event) { handle_tray_icon_event(app, event); };
    if (auto r = app.shell.create_tray(std::move(config)); !r)
        std::fprintf(stderr, "无法创建托盘图标：%s\n", error_to_string(r.error()).c_str());
}

Result<void> relabel_tray(App& app, std::string_view language) {
    // The language is copied because the work may run after the caller has given up waiting, when
    // the text behind the view may be gone.
    auto apply = [&app, code = std::string(language)]() -> Result<void> {
        // Recorded before the tray is looked up, so the language is kept even where there is no
        // tray.
        app.tray_language = code;
        shell::Tray* tray = app.shell.tray(TRAY_ID);
        if (tray == nullptr) return {};
        return tray->set_menu(build_tray_menu(code));
    };
    // Queuing the work from the main thread and then waiting would block the very thread that has
    // to run it, until the time limit.
    if (app.shell.is_main_thread()) return apply();
    // Shared with the queued work, so a run that comes after the time limit still has a promise to
    // fill.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto result = done->get_future();
    app.shell.run_on_main_thread([apply, done] { done->set_value(apply()); });
    // A loop that has ended never runs the work: give up rather than hold a runtime thread forever.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return fail("the main thread did not answer");
    return result.get();
}

}  // namespace nuv::app
