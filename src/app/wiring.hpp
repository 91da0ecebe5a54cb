#pragma once
// The shell's configuration for the application: its windows and pages, the media scheme, and the
// handlers of invocations, window events, navigations, exit requests and the global shortcut, each routed
// to the application once it exists.

#include <atomic>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "src/app/app.hpp"
#include "src/config/app_config.hpp"

namespace nuv::app {

// Where the handlers find the application; empty until it is made. While `hold_commands` is set (a start
// whose set-up is still finishing), the pages' commands wait in `held`, in their order, until
// `release_commands`; both are touched on the main thread only.
struct AppSlot {
    std::atomic<App*> app{nullptr};
    bool hold_commands = false;
    std::vector<shell::Invocation> held;
};

// Ends the hold: the commands that waited are dispatched in their order (main thread).
void release_commands(AppSlot& slot);

// `assets` serves the application's pages (the embedded interface in the program).
shell::ShellConfig application_shell_config(const config::ApplicationContext& context, std::string invoke_key,
                                            shell::AssetHandler assets, AppSlot& slot);

// Builds the context on a thread of its own with an 8 MiB stack.
config::ApplicationContext build_context_on_own_thread();

}  // namespace nuv::app
