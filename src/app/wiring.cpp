/*
 * Fills the shell's configuration with handlers that hold a reference to the slot and load the
 * application from it at each call, so they can be installed before the application exists. Until
 * then each has its own answer: modules' schemes give 404, commands and navigations are refused,
 * an exit is prevented, window events and shortcuts are dropped. Commands may also be held in the
 * slot and dispatched later by release_commands. The context that feeds the configuration can be
 * built on a separate thread with a larger stack.
 */
#include "src/app/wiring.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/app/commands.hpp"
#include "src/app/feature.hpp"
#include "src/app/lifecycle.hpp"
#include "src/app/links.hpp"
#include "src/app/startup_trace.hpp"
#include "src/assets/assets.hpp"

namespace nuv::app {

shell::ShellConfig application_shell_config(const config::ApplicationContext& context, std::string invoke_key,
                                            shell::AssetHandler assets, AppSlot& slot) {
    shell::ShellConfig c;
    c.app_id = context.identifier;
    c.invoke_key = std::move(invoke_key);
    c.windows = context.windows;
    c.assets = std::move(assets);
    for (const Feature& feature : features()) {
        // Most hooks of a feature are optional; one that serves no scheme adds nothing here.
        if (!feature.serve_scheme) continue;
        c.schemes.push_back(shell::CustomScheme{
            std::string(feature.scheme),
            [&slot, serve = feature.serve_scheme](shell::SchemeRequest request, shell::SchemeResponder responder) {
                App* app = slot.app.load();
                if (app == nullptr) return responder.respond(shell::SchemeResponse{404, {}, {}});
                serve(*app, std::move(request), std::move(responder));
            }});
    }
    c.schemes.push_back(shell::CustomScheme{
        std::string(assets::READER_SCHEME), [](shell::SchemeRequest request, shell::SchemeResponder responder) {
            responder.respond(assets::reader_scheme_response(request));
        }});
    c.schemes.push_back(shell::CustomScheme{
        std::string(assets::IMPORTER_SCHEME), [](shell::SchemeRequest request, shell::SchemeResponder responder) {
            responder.respond(assets::importer_scheme_response(request));
        }});
    c.on_invoke = [&slot](shell::Invocation invocation) {
        // Static, so the trace is written once per process; exchange lets just one call see true.
        static std::atomic<bool> first{true};
        if (first.exchange(false)) startup_trace("first command from a page (its script runs)");
        App* app = slot.app.load();
        if (app != nullptr && slot.hold_commands) {
            // An unknown command is refused at once, as it would be without the hold. Returning
            // true for it would leave the page waiting for an answer.
            if (find_command(invocation.command) == nullptr) return false;
            slot.held.push_back(std::move(invocation));
            return true;
        }
        return app != nullptr && dispatch_command(*app, std::move(invocation));
    };
    c.on_window_event = [&slot](shell::Window& window, shell::WindowEvent& event) {
        if (App* app = slot.app.load()) handle_window_event(*app, window, event);
    };
    c.on_navigation = [&slot](const shell::NavigationRequest& request) {
        App* app = slot.app.load();
        return app != nullptr && guard_navigation(*app, request);
    };
    c.on_exit_requested = [&slot](shell::ExitRequest& request) {
        // With no application there is nothing to decide the exit, so the request is stopped.
        if (App* app = slot.app.load()) handle_run_event(*app, request);
        else request.prevent();
    };
    c.on_shortcut = [&slot](const shell::Shortcut& shortcut, shell::ShortcutState state) {
        App* app = slot.app.load();
        if (app == nullptr) return;
        // Each feature with a shortcut hook is told of each shortcut and has to recognise its own.
        for (const Feature& feature : features()) {
            if (feature.on_shortcut) feature.on_shortcut(*app, shortcut, state);
        }
    };
    c.shortcut_report_address = "https://github.com/nuv-davo/issues";
    // The shell lets only top-level documents of the application's origin call at all, so every caller that
    // reaches this question is local.
    c.permits_operation = [](std::string_view operation, std::string_view window_label) {
        return config::permits(operation, window_label, true);
    };
    return c;
}

void release_commands(AppSlot& slot) {
    // The hold ends before the dispatching, so a command that comes in meanwhile is not put in a
    // list nobody will empty again.
    slot.hold_commands = false;
    // Moved out first, so the loop below walks a list that no handler can change under it.
    auto held = std::move(slot.held);
    slot.held.clear();
    App* app = slot.app.load();
    if (app == nullptr) return;
    // Only known commands were held.
    for (auto& invocation : held) (void)dispatch_command(*app, std::move(invocation));
}

config::ApplicationContext build_context_on_own_thread() {
    struct Job {
        config::ApplicationContext context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    // pthread_create returns its error code and need not set errno, hence strerror(rc). `job`
    // lives on this stack, which holds because the thread is joined before the function returns.
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->context = config::build_application_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "无法启动 NUV Davo：%s\n", std::strerror(rc));
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace nuv::app
