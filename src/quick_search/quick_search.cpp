/*
 * Runs the quick-search window, its global shortcut and the hand-over of a chosen result to the
 * main window. At setup the preferences are loaded and the shortcut registered; the shortcut, the
 * tray item and a command then all go through the same toggle. A chosen result is stored as a
 * pending request, the main window is shown and sent an event, and its page fetches the request
 * with a separate command. The shared QuickSearch state has one mutex each for preferences,
 * errors, the previous foreground window and the pending request; where two are nested,
 * preferences come before errors.
 */
#include "src/quick_search/quick_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <random>

#include "core/file.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"
#include "protocol/locale_registry.hpp"
#include "src/app/rows.hpp"
#include "src/config/app_config.hpp"
#include "src/quick_search/signatures.hpp"

namespace nuv::quick_search {

using app::json_string;
using app::show_main_window;
using app::state_not_managed;

namespace fs = std::filesystem;

// In force when there is no preferences file, or when the file can't be read or parsed.
Preferences default_preferences() { return Preferences{true, "CommandOrControl+Shift+Space"}; }

// Built by hand, which fixes the member order and the indentation. The shortcut goes through the
// JSON writer because it is free text and may need escaping.
std::string preferences_file_text(const Preferences& p) {
    std::string text = "{\n  \"enabled\": ";
    text += p.enabled ? "true" : "false";
    text += ",\n  \"shortcut\": ";
    json::write_string(text, p.shortcut);
    text += "\n}";
    return text;
}

namespace {

// Used at startup and when saving, so both report a failed registration in the same words.
std::string registration_failure(std::string_view reason) { return fmt::format("无法注册全局快捷键：{}", reason); }

// Writes the file whole through a temporary file in its folder.
std::expected<void, std::string> write_preferences_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // The folder must exist first, because the temporary file is created in it.
    platform::create_private_folder(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error(ec).message());
    if (auto written = replace_file(path, text, OWNER_ONLY); !written) return std::unexpected(written.error().message());
    return {};
}

// Registers the new combination, writes the file, and only then releases the old one, so a failure
// in the first two steps leaves the old shortcut working. The preferences lock is held throughout,
// so readers see the old or the new preferences, never a half-made change.
std::expected<void, std::string> apply_on_main_thread(App& app, QuickSearch& qs, const Preferences& next) {
    // Checked even when the shortcut is being disabled, so text that can't be parsed never reaches
    // the file.
    auto parsed = app.shell.parse_shortcut(next.shortcut);
    if (!parsed) return std::unexpected(fmt::format("快捷键格式不正确：{}", parsed.error().message()));

    std::lock_guard prefs_lock(qs.preferences_mutex);
    const Preferences current = qs.preferences;
    bool old_registered;
    {
        std::lock_guard lock(qs.error_mutex);
        // Whether the old combination is really held is inferred: it was enabled and no
        // registration error was recorded.
        old_registered = current.enabled && !qs.registration_error;
    }
    auto old_shortcut = app.shell.parse_shortcut(current.shortcut);
    if (!old_shortcut) return std::unexpected(old_shortcut.error().message());
    // Compares the parsed combinations, not their text, so two spellings that parse alike count as
    // unchanged.
    const bool same = *old_shortcut == *parsed;
    // An unchanged combination that is already held is not registered twice. If its earlier
    // registration failed, saving the same preferences again retries it.
    const bool register_new = next.enabled && (!same || !old_registered);
    auto& shortcuts = app.shell.shortcuts();
    if (register_new) {
        if (auto r = shortcuts.register_shortcut(*parsed); !r)
            return std::unexpected(registration_failure(r.error().message()));
    }
    if (auto saved = write_preferences_file(qs.path, preferences_file_text(next)); !saved) {
        // Undoes only what this call registered; the old combination has not been touched yet. If
        // the undo fails too, its message is returned in place of the write error.
        if (register_new) {
            if (auto r = shortcuts.unregister_shortcut(*parsed); !r) return std::unexpected(r.error().message());
        }
        return std::unexpected(std::move(saved.error()));
    }
    // The file holds the new preferences now; memory follows it whatever happens to the old combination.
    std::optional<std::string> release_failure;
    // The old combination stays only if it is unchanged and still enabled. Going from A to B
    // registers B, writes the file and releases A here; disabling A registers nothing and just
    // releases it.
    if (old_registered && !(same && next.enabled)) {
        if (auto r = shortcuts.unregister_shortcut(*old_shortcut); !r) release_failure = r.error().message();
    }
    qs.preferences = next;
    {
        std::lock_guard lock(qs.error_mutex);
        // Both errors are out of date now: the new combination is either registered or disabled,
        // and the file has just been rewritten.
        qs.registration_error.reset();
        qs.load_error.reset();
    }
    // The caller gets an error although the new preferences are already in force, because the old
    // combination could not be released.
    if (release_failure) return std::unexpected(std::move(*release_failure));
    return {};
}

}  // namespace

// Empty until setup() has stored the state, so callers that can run without it must check.
std::shared_ptr<QuickSearch> find(App& app) { return app.states.find<QuickSearch>(); }

void setup(App& app, const app::FeatureSetup& setup) {
    app.states.manage(std::shared_ptr<QuickSearch>(load_quick_search(app, setup.data_directory)));
}

// Never fails as a whole: problems end up in load_error or registration_error, and the application
// starts with usable preferences.
std::unique_ptr<QuickSearch> load_quick_search(App& app, const fs::path& data_directory) {
    auto qs = std::make_unique<QuickSearch>();
    qs->path = data_directory / QUICK_SEARCH_FILE;
    qs->preferences = default_preferences();
    std::error_code ec;
    // An error from exists() also enters the branch, so an unreachable file is reported rather
    // than taken for a missing one. A file that is simply absent leaves the defaults without any
    // error.
    if (fs::exists(qs->path, ec) || ec) {
        std::ifstream in(qs->path, std::ios::binary);
        std::string text;
        if (in) text.assign(std::istreambuf_iterator<char>(in), {});
        // The buffer iterators don't touch the stream's flags, so a failed state here comes from
        // opening the file.
        if (!in && !in.eof()) {
            qs->load_error = fmt::format("无法读取快捷搜索设置：{}", ec ? ec.message() : std::strerror(errno));
        } else if (auto p = json::read_text<Preferences>(text); !p) {
            qs->load_error = fmt::format("快捷搜索设置无效，已使用默认设置：{}", p.error().to_string());
        } else {
            // Replaced as a whole after a successful parse; a damaged file can't mix its values
            // with the defaults.
            qs->preferences = std::move(*p);
        }
        if (qs->load_error) std::fprintf(stderr, "%s\n", qs->load_error->c_str());
    }
    // Applies to the defaults as well, so a first start registers the default combination.
    if (qs->preferences.enabled) {
        auto parsed = app.shell.parse_shortcut(qs->preferences.shortcut);
        if (!parsed) {
            qs->registration_error = registration_failure(parsed.error().message());
        } else if (auto r = app.shell.shortcuts().register_shortcut(*parsed); !r) {
            // The preference stays enabled although nothing is registered. The recorded error is
            // what later tells a save that there is no old combination to release.
            qs->registration_error = registration_failure(r.error().message());
        }
    }
    return qs;
}

// May be called from any thread; the work itself runs on the main thread. The caller must not hold
// preferences_mutex, which that work locks.
std::expected<void, std::string> apply_quick_search_preferences(App& app, const Preferences& preferences) {
    auto qs = find(app);
    if (!qs) return std::unexpected(std::string(QUICK_SEARCH_MISSING));
    // Posting to the main thread and then waiting on that same thread would never finish, so it
    // runs directly.
    if (app.shell.is_main_thread()) return apply_on_main_thread(app, *qs, preferences);
    // A promise can't be copied; sharing it keeps the task copyable and the promise alive until
    // the result is set.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    app.shell.run_on_main_thread(
        [&app, qs, preferences, done] { done->set_value(apply_on_main_thread(app, *qs, preferences)); });
    return result.get();  // the lock is taken and released on the main thread; this thread holds none
}

// The state must exist, as it is dereferenced unchecked; get_quick_search tests for it first.
QuickSearchState current_quick_search_preferences(App& app) {
    QuickSearch& qs = *find(app);
    QuickSearchState out;
    {
        // Waits for a running save, which holds this lock while it writes the file. It is released
        // before the error lock is taken.
        std::lock_guard lock(qs.preferences_mutex);
        out.preferences = qs.preferences;
    }
    std::lock_guard lock(qs.error_mutex);
    // Both can be set, for example when the file is invalid and the default combination is refused
    // as well; the registration error then wins.
    out.error = qs.registration_error ? qs.registration_error : qs.load_error;
    return out;
}

void on_global_shortcut(App& app, const shell::Shortcut&, shell::ShortcutState state) {
    // Without this filter, letting the keys go would toggle the window a second time.
    if (state != shell::ShortcutState::Pressed) return;
    if (auto r = toggle_quick_search_window(app); !r) app.emit_app_error(r.error());
}

// Centred across, with a third of the spare height above. For a work area of 1920 by 1080 at the
// origin and a window of 640 by 480, x is 1280 / 2 = 640 and y is 600 / 3 = 200. A window taller
// than the area starts at its top edge instead of above it.
shell::Position quick_search_position(const platform::WorkArea& area, shell::Size outer) {
    const std::int32_t x = area.x + (area.width - outer.width) / 2;
    const std::int32_t y = area.y + std::max<std::int32_t>(0, (area.height - outer.height) / 3);
    return {x, y};
}

namespace {

std::int32_t clamp_coordinate(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::string text_of(const Error& e) { return error_to_string(e); }

}  // namespace

std::expected<void, std::string> toggle_quick_search_window(App& app) {
    shell::Window* window = app.shell.window(config::QUICK_SEARCH_WINDOW);
    auto qs = find(app);
    if (window == nullptr || !qs) return std::unexpected(std::string(QUICK_SEARCH_MISSING));
    auto visible = window->is_visible();
    if (!visible) return std::unexpected(text_of(visible.error()));
    auto focused = window->is_focused();
    if (!focused) return std::unexpected(text_of(focused.error()));
    // Hides only if the window is both visible and focused. One that is visible behind others is
    // moved to the pointer's work area and brought forward instead.
    if (*visible && *focused) return hide_quick_search_window(app, true);
    {
        std::lock_guard lock(qs->foreground_mutex);
        // Must be read before show() and set_focus(), after which the quick-search window itself
        // could be in front.
        qs->previous_foreground = app.screen.foreground_window();
    }
    auto pointer = app.screen.pointer_position();
    if (!pointer) return std::unexpected(text_of(pointer.error()));
    auto area = app.screen.work_area_at(clamp_coordinate(pointer->x), clamp_coordinate(pointer->y));
    if (!area) return std::unexpected(text_of(area.error()));
    // With no work area at the pointer the window keeps its position and is still shown.
    if (*area) {
        auto size = window->outer_size();
        if (!size) return std::unexpected(text_of(size.error()));
        // Placed before it is shown, so it doesn't appear at its old position and then jump.
        if (auto r = window->set_position(quick_search_position(**area, *size)); !r)
            return std::unexpected(text_of(r.error()));
    }
    if (auto r = window->show(); !r) return std::unexpected(text_of(r.error()));
    if (auto r = window->set_focus(); !r) return std::unexpected(text_of(r.error()));
    app.emit("quick-search-shown");
    return {};
}

// Pass false for restore_focus when the focus has already gone elsewhere or is about to go to the
// main window.
std::expected<void, std::string> hide_quick_search_window(App& app, bool restore_focus) {
    std::optional<platform::ForeignWindow> previous;
    if (auto qs = find(app)) {
        std::lock_guard lock(qs->foreground_mutex);
        // Taken out even when the focus isn't restored, so a later hide can't bring back a window
        // remembered from an earlier showing.
        previous = std::exchange(qs->previous_foreground, std::nullopt);
    }
    shell::Window* window = app.shell.window(config::QUICK_SEARCH_WINDOW);
    if (window == nullptr) return std::unexpected(std::string(QUICK_SEARCH_MISSING));
    if (auto r = window->hide(); !r) return std::unexpected(text_of(r.error()));
    if (restore_focus && previous) {
        // Only logged: the window is hidden by now, and its page still has to be told.
        if (auto r = app.screen.set_foreground_window(*previous); !r)
            std::fprintf(stderr, "快捷搜索：无法恢复之前的窗口焦点\n");
    }
    if (auto r = app.emit_to(config::QUICK_SEARCH_WINDOW, "quick-search-hidden"); !r)
        return std::unexpected(text_of(r.error()));
    return {};
}

namespace {

// Adapts the window and preference functions to commands: an error text passes through, and
// success becomes a default json::Value.
CommandResult done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json::Value();
}

}  // namespace

CommandResult get_quick_search(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    return json::to_value(current_quick_search_preferences(call.app));
}

CommandResult save_quick_search(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    // Arguments that can't be read are refused before the shortcut or the file is touched.
    auto p = call.args.get<Preferences>("preferences");
    if (!p) return std::unexpected(error_to_string(p.error()));
    return done(apply_quick_search_preferences(call.app, *p));
}

CommandResult show_quick_search(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    // This toggles, so calling it while the window is visible and focused hides it.
    return done(toggle_quick_search_window(call.app));
}

CommandResult hide_quick_search(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    return done(hide_quick_search_window(call.app, true));
}

CommandResult open_quick_search_result(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    auto request = call.args.get<OpenRequest>("request");
    if (!request) return std::unexpected(error_to_string(request.error()));
    App& app = call.app;
    {
        std::lock_guard lock(qs->pending_mutex);
        // Stored before the event is sent, so the main page finds it when it asks. There is one
        // slot: a newer request replaces one not yet taken.
        qs->pending_request = std::move(*request);
    }
    // The focus is not given back to the previous window, as the main window is shown next. If a
    // step from here on fails, the request stays stored.
    NUV_TRY(hide_quick_search_window(app, false));
    if (auto r = show_main_window(app); !r) return std::unexpected(error_to_string(r.error()));
    if (auto r = app.emit_to(config::MAIN_WINDOW, "quick-search-open"); !r)
        return std::unexpected(error_to_string(r.error()));
    return json::Value();
}

CommandResult take_quick_search_request(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    std::optional<OpenRequest> request;
    {
        std::lock_guard lock(qs->pending_mutex);
        // Reading and clearing under one lock hands each request out once; a second call gets a
        // default value.
        request = std::exchange(qs->pending_request, std::nullopt);
    }
    if (!request) return json::Value();
    return json::Codec<OpenRequest>::to_value(*request);
}

CommandResult quick_search_main_ready(Call& call) {
    auto qs = find(call.app);
    if (!qs) return std::unexpected(state_not_managed("quickSearch", call.command));
    // The main window's start is done: the quick-search page, which shares its web process, loads now.
    if (shell::Window* quick = call.app.shell.window(config::QUICK_SEARCH_WINDOW)) {
        if (auto r = quick->load_page(); !r) return std::unexpected(error_to_string(r.error()));
    }
    bool pending;
    {
        std::lock_guard lock(qs->pending_mutex);
        // Only looks and leaves the request in place for take_quick_search_request. The lock is
        // released before the event goes out.
        pending = qs->pending_request.has_value();
    }
    // A result may have been chosen before the main page was ready for the event, so it is sent
    // again here.
    if (pending) {
        if (auto r = call.app.emit_to(config::MAIN_WINDOW, "quick-search-open"); !r)
            return std::unexpected(error_to_string(r.error()));
    }
    return json::Value();
}

std::vector<app::CommandRow> quick_search_rows() {
    using app::rows::sync;
    return {
        sync(signatures::GET_QUICK_SEARCH, get_quick_search),
        sync(signatures::SAVE_QUICK_SEARCH, save_quick_search),
        sync(signatures::SHOW_QUICK_SEARCH, show_quick_search),
        sync(signatures::HIDE_QUICK_SEARCH, hide_quick_search),
        sync(signatures::OPEN_QUICK_SEARCH_RESULT, open_quick_search_result),
        sync(signatures::TAKE_QUICK_SEARCH_REQUEST, take_quick_search_request),
        sync(signatures::QUICK_SEARCH_MAIN_READY, quick_search_main_ready),
    };
}

}  // namespace nuv::quick_search

namespace nuv::quick_search {

namespace {

std::string_view tray_label(std::string_view language) { return protocol::tray_labels(language).quick_search; }

void on_tray_item(App& app) {
    // There is no caller to return an error to, so a failure is sent out as an application error,
    // as with the shortcut.
    if (auto r = toggle_quick_search_window(app); !r) app.emit_app_error(r.error());
}

// Its window hides when closed (focus given back) or when it loses the focus.
void on_window_event(App& app, shell::Window&, shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    // Starts out as success, so other kinds of event pass through without a report.
    std::expected<void, std::string> r;
    if (event.kind() == Kind::CloseRequested) {
        // The window must survive being closed, since the next toggle looks it up and shows it
        // again.
        event.prevent_close();
        r = hide_quick_search_window(app, true);
    } else if (event.kind() == Kind::FocusLost) {
        // The user has moved to another window; restoring the remembered one would take the focus
        // away from it.
        r = hide_quick_search_window(app, false);
    }
    if (!r) app.emit_app_error(r.error());
}

}  // namespace

const app::Feature& Module::feature() {
    // Static, so the returned reference stays valid for the whole run. The hooks are plain
    // functions that find their state through the App they receive.
    static constexpr app::Feature feature{.name = "quick_search",
                                          .rows = quick_search_rows,
                                          .setup = setup,
                                          .tray_item = "nuv-quick-search",
                                          .tray_label = tray_label,
                                          .on_tray_item = on_tray_item,
                                          .window = config::QUICK_SEARCH_WINDOW,
                                          .on_window_event = on_window_event,
                                          .on_shortcut = on_global_shortcut};
    return feature;
}

}  // namespace nuv::quick_search
