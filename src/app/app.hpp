#pragma once
// The running application: the shell, the runtime's two pools, the service client's state, the feature
// modules' managed states and options, and the helpers that every command body and callback shares (failure
// texts, "app-error", the main window). It knows no feature module.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/service.hpp"
#include "client/text.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/shell.hpp"
#include "src/app/managed.hpp"

namespace nuv::app {

using client::CommandResult;

// The asynchronous runtime (tasks of the commands and the service connection) and the pool for blocking
// work (file reads, CLI runs, share packages).
struct Runtime {
    asio::thread_pool tasks{4};
    asio::thread_pool blocking{8};
    ~Runtime() {
        tasks.stop();
        blocking.stop();
        tasks.join();
        blocking.join();
    }
};

// How long the application waits for its page to answer "quit-requested" before it quits by itself, and
// how long a session end (logout, shutdown) waits for the page.
struct QuitLimits {
    std::chrono::milliseconds page_answer{20000};
    std::chrono::milliseconds session_end{8000};
};

struct AppOptions {
    QuitLimits quit;
    // Opens a URL with the system's handler and waits for the opener.
    std::function<Result<void>(std::string_view url)> open_url = shell::open_with_default_handler;
    // The feature modules' own options, by type (each module has an accessor of its own).
    FeatureOptions features;
    // Sees every event the application emits itself (window label, "" for all windows); for tests.
    std::function<void(std::string_view label, std::string_view event, std::string_view payload)> observe_event;
};

class App {
public:
    App(shell::Shell& shell, platform::Desktop& desktop, platform::Screen& screen, AppOptions options);
    ~App();
    App(const App&) = delete;

    shell::Shell& shell;
    platform::Desktop& desktop;
    platform::Screen& screen;
    AppOptions options;
    Runtime runtime;
    shell::Image default_window_icon;

    // The service client's state, once set-up has registered it.
    std::shared_ptr<client::AppState> state;
    // The feature modules' states, by type.
    ManagedStates states;

    // Main thread: the language of the tray's labels, and whether the main window went to the tray already.
    std::string tray_language;
    bool hidden_to_tray_once = false;

    asio::any_io_executor tasks() { return runtime.tasks.get_executor(); }
    asio::any_io_executor blocking() { return runtime.blocking.get_executor(); }

    // Events to every window; a failure to emit goes to standard error.
    void emit(std::string_view event, std::string_view payload_json = "null");
    // Events to the windows with that label; the shell's failure is returned.
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json = "null");
    // "app-error" with the text as a JSON string.
    void emit_app_error(std::string_view text);

    // The quit in progress: set when "quit-requested" is sent, cleared when a quit fails.
    struct QuitWatch {
        std::mutex mutex;
        std::uint64_t generation = 0;       // of the last request
        bool quit_started = false;          // quit_application runs
        bool page_answered = false;         // the main page called a command since the request
        std::optional<asio::steady_timer> timer;
    } quit_watch;
};

// The state argument of a command; fails with the text naming the argument and the command when set-up
// never registered it (an unusable data directory).
std::expected<std::shared_ptr<client::AppState>, std::string> app_state_argument(App& app, std::string_view command,
                                                                                 std::string_view key = "state");

// The failure of a command whose managed state set-up never registered.
std::string state_not_managed(std::string_view key, std::string_view command);

// Shows the main window, un-minimises it and gives it the focus, stopping at the first failure.
Result<void> show_main_window(App& app);

// A JSON string of the text (bytes that are no part of UTF-8 as U+FFFD).
using client::json_string;

}  // namespace nuv::app
