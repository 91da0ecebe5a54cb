#pragma once
// Start-up, set-up, the start-up connection, the window and run events, and quitting.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/shell/shell.hpp"
#include "src/app/commands.hpp"

namespace nuv::app {

inline constexpr std::string_view START_FAILED = "无法启动 NUV Davo";

// Where set-up finds the user's folders and the program's own CLI; the defaults are the process's.
struct SetupEnvironment {
    std::optional<std::filesystem::path> home;       // default: platform::home_folder()
    std::optional<std::filesystem::path> documents;  // default: platform::documents_folder()
    std::optional<std::filesystem::path> program_cli;  // default: "bin/nuv" beside the executable
};

// Set-up: the window icon, the data directory (an unusable one hides the main window and shows the
// data-folder dialog instead of starting), the feature modules' set-up, the CLI integration, the tray, the
// application state, the start-up connection and the event bridge.
Result<void> setup_application(App& app, const SetupEnvironment& environment = {});

// The same set-up in three steps, for a start that keeps the main thread free while its first page loads:
// `begin_setup` (main thread) does all but the slow work and starts that (the CLI integration, the publishing
// channels' tables) on a thread of its own, `wait_for_setup` (any thread but the main one) waits for it, and
// `finish_setup` (main thread) registers the application state, starts the connection and the event bridge.
// `begin_setup` hands back nothing to finish when the data directory is unusable (the dialog shows instead).
struct StartedSetup;
Result<std::shared_ptr<StartedSetup>> begin_setup(App& app, const SetupEnvironment& environment = {});
void wait_for_setup(StartedSetup& work);
Result<void> finish_setup(App& app, const std::shared_ptr<StartedSetup>& work);

// The one-shot connection of the start: connects to or starts the service; on a new data directory it then
// adds the folder "nuv-davo" of Documents (with its "clippings") as an indexed folder.
asio::awaitable<void> startup_connect(std::shared_ptr<client::AppState> state, bool new_data_directory,
                                      std::optional<std::filesystem::path> documents, App* app);

void on_second_instance(App& app);
void handle_window_event(App& app, shell::Window& window, shell::WindowEvent& event);
void handle_run_event(App& app, shell::ExitRequest& request);

// Sends "quit-requested". When the page does not answer it (no command from the main page and no quit
// within the limit), the application quits by itself.
void request_quit(App& app);
// The session ends (logout, shutdown): "quit-requested", and a quit of its own after the session limit
// whatever the page does.
void session_ending(App& app);

// Stops the service and exits with code 0; on failure shows the main window and answers the failure.
asio::awaitable<std::expected<void, std::string>> quit_application(App& app);
asio::awaitable<CommandResult> quit_application_command(std::shared_ptr<Call> call);

}  // namespace nuv::app
