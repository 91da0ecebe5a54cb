/*
 * Implements the application object's lifetime and the helpers shared by commands and callbacks.
 * Events pass the optional observer first and then go to the desktop or the shell, so the observer
 * sees an event even when its delivery fails. Payloads must already be JSON text, which is why
 * emit_app_error converts its plain text first.
 */
#include "src/app/app.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "protocol/json/write.hpp"
#include "src/config/app_config.hpp"

namespace nuv::app {

App::App(shell::Shell& shell_, platform::Desktop& desktop_, platform::Screen& screen_, AppOptions options_)
    : shell(shell_), desktop(desktop_), screen(screen_), options(std::move(options_)) {}

// The runtime is declared before the states and the quit watch, so its own destructor would run
// only after those were destroyed. Both pools are stopped before either is joined, so neither
// starts queued work while the other is awaited.
App::~App() {
    // Tasks still running hold references into the application: end the pools before the members go.
    runtime.tasks.stop();
    runtime.blocking.stop();
    runtime.tasks.join();
    runtime.blocking.join();
}

void App::emit(std::string_view event, std::string_view payload_json) {
    if (options.observe_event) options.observe_event("", event, payload_json);
    desktop.emit_event(event, payload_json);
}

Result<void> App::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    if (options.observe_event) options.observe_event(label, event, payload_json);
    return shell.emit_to(label, event, payload_json);
}

void App::emit_app_error(std::string_view text) { emit("app-error", json_string(text)); }

std::string state_not_managed(std::string_view key, std::string_view command) {
    return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

std::expected<std::shared_ptr<client::AppState>, std::string> app_state_argument(App& app, std::string_view command,
                                                                                 std::string_view key) {
    // With the default key and a command "x", the text is "state not managed for field `state` on
    // command `x`".
    if (!app.state) return std::unexpected(state_not_managed(key, command));
    return app.state;
}

Result<void> show_main_window(App& app) {
    shell::Window* window = app.shell.window(config::MAIN_WINDOW);
    if (window == nullptr) return fail("main window not found");
    NUV_TRY(window->show());
    NUV_TRY(window->unminimize());
    return window->set_focus();
}

}  // namespace nuv::app
