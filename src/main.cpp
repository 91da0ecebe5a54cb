// nuv-davo: the desktop application. One instance per user; a later start brings the running one's main
// window forward. The window loop runs until the application quits through its quit command (or a session
// end), which stops the local service first.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/desktop/desktop.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/single_instance.hpp"
#include "src/app/lifecycle.hpp"
#include "src/app/startup_trace.hpp"
#include "src/app/wiring.hpp"
#include "src/assets/assets.hpp"

using namespace nuv;

namespace {
int signal_pipe[2] = {-1, -1};
}

int main(int argc, char** argv) {
    app::startup_trace("main");
    // Blocks of a megabyte or more (a CLI read whole at the start, a large reply) are mapped on their own and
    // go back to the system when freed. glibc's default raises that threshold after the first such block is
    // freed, and a thread's heap then keeps the memory of the next ones for the life of the program (tens of
    // megabytes after the start's CLI integration).
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    app::AppSlot slot;
    shell::Shell* running_shell = nullptr;
    std::atomic<bool> shell_ready{false};

    shell::SecondStart self;
    for (int i = 0; i < argc; ++i) self.args.emplace_back(argv[i]);
    std::error_code ec;
    self.cwd = std::filesystem::current_path(ec).string();
    auto guard = shell::SingleInstance::acquire(
        shell::SingleInstance::default_directory(), std::string(config::IDENTIFIER), self,
        [&](shell::SecondStart) {
            // The second start's arguments and folder are not used: it only brings the window forward.
            if (!shell_ready.load()) return;
            running_shell->run_on_main_thread([&slot] {
                if (app::App* app = slot.app.load()) app::on_second_instance(*app);
            });
        });
    if (!guard) {
        std::fprintf(stderr, "%s：%s\n", app::START_FAILED.data(), error_to_string(guard.error()).c_str());
        return 1;
    }
    if (*guard == nullptr) return 0;

    app::startup_trace("single instance");
    const config::ApplicationContext context = app::build_context_on_own_thread();
    app::startup_trace("context built");
    auto key = shell::make_invoke_key();
    if (!key) {
        std::fprintf(stderr, "%s：%s\n", app::START_FAILED.data(), error_to_string(key.error()).c_str());
        return 1;
    }
    auto serve = [](std::string_view path) {
        static std::atomic<bool> first{true};
        if (first.exchange(false)) app::startup_trace("first page request");
        return assets::serve_asset(path);
    };
    auto shell = shell::gtk::create_gtk_shell(app::application_shell_config(context, *key, serve, slot));
    app::startup_trace("shell and windows made");
    if (!shell) {
        std::fprintf(stderr, "%s：%s\n", app::START_FAILED.data(), error_to_string(shell.error()).c_str());
        return 1;
    }
    running_shell = shell->get();
    shell_ready = true;

    platform::ShellDesktop desktop(**shell);
    std::unique_ptr<platform::Screen> screen = platform::open_x11_screen();
    if (!screen) screen = std::make_unique<platform::FixedScreen>();
    app::App application(**shell, desktop, *screen, app::AppOptions{});
    application.default_window_icon = context.default_window_icon;
    slot.app = &application;

    // The main window's page is loading already: the loop runs as soon as it can, since the web process
    // needs the main thread to answer it while it starts (a main thread held then costs the first paint half
    // a second). The slow share of set-up finishes on a thread of its own; the pages' commands that come
    // before it has wait for it.
    auto begun = app::begin_setup(application);
    if (!begun) {
        std::fprintf(stderr, "%s：%s\n", app::START_FAILED.data(), error_to_string(begun.error()).c_str());
        return 1;
    }
    if (std::shared_ptr<app::StartedSetup> work = *begun) {
        slot.hold_commands = true;
        std::thread([&shell, &application, &slot, work] {
            app::wait_for_setup(*work);
            (*shell)->run_on_main_thread([&shell, &application, &slot, work] {
                if (auto r = app::finish_setup(application, work); !r) {
                    std::fprintf(stderr, "%s：%s\n", app::START_FAILED.data(), error_to_string(r.error()).c_str());
                    (*shell)->exit(1);
                    return;
                }
                app::startup_trace("set-up done");
                app::release_commands(slot);
            });
        }).detach();
    }
    (*shell)->run_on_main_thread([] { app::startup_trace("event loop runs"); });

    // Termination requests (logout, shutdown, Ctrl+C) become a session end on the main thread: the handler
    // only writes to a pipe that a thread of our own reads, whatever thread the kernel picked.
    if (::pipe2(signal_pipe, O_CLOEXEC) == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
        std::thread([&shell, &slot] {
            char byte;
            while (::read(signal_pipe[0], &byte, 1) > 0) {
                (*shell)->run_on_main_thread([&slot] {
                    if (app::App* app = slot.app.load()) app::session_ending(*app);
                });
            }
        }).detach();
    }

    const int code = (*shell)->run();
    slot.app = nullptr;
    // The tray keeps its icon files in a folder of its own, which the ending below would leave behind.
    (*shell)->discard_trays();
    if (desktop.restart_requested()) {
        guard->reset();
        platform::restart_process(argv);
    }
    std::fflush(stderr);
    // The runtime's tasks may still wait on the service or the main thread: end without unwinding them.
    std::_Exit(code);
}
