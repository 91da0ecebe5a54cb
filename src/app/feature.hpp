#pragma once
// What a feature module hands the application, and all of the application it sees: the calls of its
// commands, its rows of the command table, what it does at set-up and the parts of the shell it serves (a
// scheme, a tray entry, a window of its own, global shortcuts). Each module describes itself in one
// `Feature`; the wiring list (src/features.hpp) names every module once, and the command table and set-up
// take them from there. Row builders are in src/app/rows.hpp, signatures in src/app/signature.hpp.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "protocol/json/args.hpp"
#include "src/app/app.hpp"

namespace nuv::app {

enum class Run { Sync, Async };

// One call of a command: its arguments and where it came from.
struct Call {
    App& app;
    std::string command;
    std::string window_label;
    json::CommandArgs args;
    shell::Channel::Send channel_sender;
};

using SyncBody = std::function<CommandResult(Call&)>;
using AsyncBody = std::function<asio::awaitable<CommandResult>(std::shared_ptr<Call>)>;

struct CommandRow {
    std::string_view name;
    Run run;
    SyncBody sync;    // for Run::Sync
    AsyncBody async;  // for Run::Async
};

// The answer of a command whose body another part of the program provides and that is not there yet.
std::string not_yet_available(std::string_view command);

// What set-up knows when it sets the feature modules up: the data directory and the user's documents folder
// (none when it cannot be found).
struct FeatureSetup {
    const std::filesystem::path& data_directory;
    const std::optional<std::filesystem::path>& documents;
};

// One feature module. Every hook may be left out.
struct Feature {
    std::string_view name;
    // Its rows of the command table.
    std::vector<CommandRow> (*rows)() = nullptr;
    // Set-up on the main thread, once the data directory is known.
    void (*setup)(App& app, const FeatureSetup& setup) = nullptr;
    // Slow set-up (tables, caches) on set-up's own thread, before the service connection starts.
    void (*prepare)(const std::filesystem::path& data_directory) = nullptr;

    // A URL scheme of its own; its requests are answered 404 until the application is up.
    std::string_view scheme;
    void (*serve_scheme)(App& app, shell::SchemeRequest request, shell::SchemeResponder responder) = nullptr;
    // An entry of the tray's menu (before "open" and "quit"): its id, its label in an interface language, and
    // what a click does.
    std::string_view tray_item;
    std::string_view (*tray_label)(std::string_view language) = nullptr;
    void (*on_tray_item)(App& app) = nullptr;
    // A window of its own, whose events it handles in place of the application's close-to-tray rule.
    std::string_view window;
    void (*on_window_event)(App& app, shell::Window& window, shell::WindowEvent& event) = nullptr;
    // A press or release of a global shortcut (each module with this hook sees each one).
    void (*on_shortcut)(App& app, const shell::Shortcut& shortcut, shell::ShortcutState state) = nullptr;
};

// Every module of the command table, the application's own parts first, in the order of the wiring list
// (src/features.hpp).
std::span<const Feature> features();

}  // namespace nuv::app
