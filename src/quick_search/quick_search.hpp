#pragma once
// Quick search: its two preferences and their file "quick-search.json", the global shortcut, the
// quick-search window (shown on the monitor under the pointer, focus given back when hidden) and the
// hand-over of a chosen result to the main window.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/screen/screen.hpp"
#include "src/app/feature.hpp"
#include "src/quick_search/records.hpp"

namespace nuv::quick_search {

using app::App;
using app::Call;
using app::CommandResult;

inline constexpr std::string_view QUICK_SEARCH_FILE = "quick-search.json";
inline constexpr std::string_view QUICK_SEARCH_MISSING = "快捷搜索窗口不存在";

// Enabled, "CommandOrControl+Shift+Space".
Preferences default_preferences();
// The file's text: four lines, no line feed after the closing brace.
std::string preferences_file_text(const Preferences& preferences);

class QuickSearch {
public:
    std::filesystem::path path;

    std::mutex preferences_mutex;  // taken first
    Preferences preferences;

    std::mutex error_mutex;
    std::optional<std::string> registration_error;
    // A "quick-search.json" that could not be read at start: the defaults were used instead.
    std::optional<std::string> load_error;

    std::mutex foreground_mutex;
    std::optional<platform::ForeignWindow> previous_foreground;

    std::mutex pending_mutex;
    std::optional<OpenRequest> pending_request;
};

// Reads the preferences at start and registers the shortcut. A missing file gives the defaults; a file
// that cannot be read or is no valid preferences object gives the defaults too, with the reason kept in
// `load_error` (and written to standard error). A shortcut that cannot be parsed or registered is kept as
// "无法注册全局快捷键：{}".
std::unique_ptr<QuickSearch> load_quick_search(App& app, const std::filesystem::path& data_directory);

// Registers, saves and records new preferences. Runs on the main thread; called from another thread it is
// handed to the main thread and waited for there, with no lock held while waiting.
std::expected<void, std::string> apply_quick_search_preferences(App& app, const Preferences& preferences);

// The preferences in force, with the shortcut's or the file's failure.
QuickSearchState current_quick_search_preferences(App& app);

// The shell's shortcut handler: a press toggles the window.
void on_global_shortcut(App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

std::expected<void, std::string> toggle_quick_search_window(App& app);
std::expected<void, std::string> hide_quick_search_window(App& app, bool restore_focus);
// Where the window goes on a work area: centred across, a third of the free height down.
shell::Position quick_search_position(const platform::WorkArea& area, shell::Size outer);

// The quick search that set-up loaded; nullptr before (or when the data directory was unusable).
std::shared_ptr<QuickSearch> find(App& app);

// Set-up: loads the preferences and registers the shortcut.
void setup(App& app, const app::FeatureSetup& setup);
std::vector<app::CommandRow> quick_search_rows();

CommandResult get_quick_search(Call& call);
CommandResult save_quick_search(Call& call);
CommandResult show_quick_search(Call& call);
CommandResult hide_quick_search(Call& call);
CommandResult open_quick_search_result(Call& call);
CommandResult take_quick_search_request(Call& call);
CommandResult quick_search_main_ready(Call& call);

}  // namespace nuv::quick_search
