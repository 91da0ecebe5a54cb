/*
 * Takes the application from start to exit. Set-up runs as begin_setup, wait_for_setup and
 * finish_setup, in that order, with a StartedSetup carrying the results along; finish_setup then
 * launches startup_connect as a task. Quitting is coordinated through app.quit_watch, read and
 * written under its mutex: watch_quit asks the page and arms a timer, quit_without_page acts when
 * that timer runs out, and quit_application is what the quit command runs. The quit_started flag
 * there also keeps finish_setup from starting a service once a quit is under way.
 */
#include "src/app/lifecycle.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <iostream>

#include "cli/install/startup.hpp"
#include "client/data_directory.hpp"
#include "client/event_bridge.hpp"
#include "client/recovery.hpp"
#include "src/app/appearance.hpp"
#include "src/app/rows.hpp"
#include "protocol/locale_registry.hpp"
#include "protocol/operation_kinds.hpp"
#include "platform/process/known_folders.hpp"
#include "src/app/startup_trace.hpp"
#include "src/app/tray.hpp"
#include "src/config/app_config.hpp"

namespace nuv::app {

namespace fs = std::filesystem;

// What the slow share of set-up hands back: the CLI's integration (which reads and hashes the CLI, and may
// copy it), made on a thread of their own with the feature modules' slow set-up (the publishing channels'
// tables).
struct StartedSetup {
    // The two results are kept apart because they weigh differently: finish_setup records
    // `install_error` and goes on, while an error in `cli_executable` ends set-up.
    struct Integration {
        std::optional<std::string> install_error;
        Result<fs::path> cli_executable;
    };
    fs::path data_directory;
    bool had_database = false;
    std::optional<fs::path> documents;
    // Comes from std::async, so destroying it unfinished blocks until its thread is done. get()
    // empties it, so finish_setup can take the result only once.
    std::future<Integration> integration;
};

// A null pointer inside a successful result means that the data directory was unusable and the
// dialog took over, so callers must test the pointer as well as the result.
Result<std::shared_ptr<StartedSetup>> begin_setup(App& app, const SetupEnvironment& environment) {
    shell::Window* main = app.shell.window(config::MAIN_WINDOW);
    if (main == nullptr) return fail("main window not found");
    NUV_TRY(main->set_icon(app.default_window_icon));

    auto data = client::resolve_data_directory();
    if (!data) {
        NUV_TRY(main->hide());
        client::show_data_folder_unavailable_dialog(app.desktop, app.blocking(), error_to_string(data.error()),
                                                    protocol::default_interface_language());
        return std::shared_ptr<StartedSetup>();
    }
    const auto documents = environment.documents ? environment.documents : platform::documents_folder();
    // These hooks return before the thread below starts, so a module's `prepare` can count on its
    // own `setup` having run.
    for (const Feature& feature : features()) {
        if (feature.setup) feature.setup(app, FeatureSetup{*data, documents});
    }
    startup_trace("set-up: feature modules");
    apply_window_background(app, *data);

    const auto home = environment.home ? environment.home : platform::home_folder();
    fs::path program_cli;
    if (environment.program_cli) {
        program_cli = *environment.program_cli;
    } else {
        program_cli = NUV_TRY(client::locate_cli_executable(app.desktop));
    }
    auto work = std::make_shared<StartedSetup>();
    work->data_directory = *data;
    work->documents = documents;
    std::error_code ec;
    // A missing file gives false and leaves `ec` clear; `ec` is set when the check itself fails,
    // for example for lack of permission. Set-up stops then, since an existing directory taken for
    // a new one would make startup_connect add the folder again.
    work->had_database = fs::exists(*data / client::DATABASE_FILE, ec);
    if (ec) return fail(Error(ec.message()));
    // The captures are copies because begin_setup returns while this thread may still be running.
    work->integration = std::async(std::launch::async, [home, program_cli, data_directory = *data]() -> StartedSetup::Integration {
        // Runs ahead of the integration on the same thread, so finish_setup, which waits for the
        // result, connects only after each `prepare` has returned.
        for (const Feature& feature : features()) {
            if (feature.prepare) feature.prepare(data_directory);
        }
        // A missing home folder or a failed integration is handed back as text beside the
        // program's own CLI, so the application still starts, with that one.
        if (!home) return {"无法获取用户目录", program_cli};
        const cli::StartupInputs inputs{*home, program_cli, data_directory, cli::TerminalEnvironment::current(*home)};
        if (auto r = cli::integrate_cli_at_startup(inputs); !r) return {error_to_string(r.error()), program_cli};
        return {std::nullopt, cli::startup_cli_executable(inputs)};
    });

    build_tray(app);
    startup_trace("set-up: tray");
    return work;
}

// wait() leaves the result in place for the get() in finish_setup.
void wait_for_setup(StartedSetup& work) { work.integration.wait(); }

Result<void> finish_setup(App& app, const std::shared_ptr<StartedSetup>& work) {
    StartedSetup::Integration integrated = work->integration.get();
    startup_trace("set-up: CLI integration and the feature modules' slow set-up");
    {
        // A quit that began meanwhile found no service to stop: none is started now.
        std::lock_guard lock(app.quit_watch.mutex);
        if (app.quit_watch.quit_started) return {};
    }
    if (!integrated.cli_executable) return fail(std::move(integrated.cli_executable.error()));
    auto state = std::make_shared<client::AppState>(app.desktop, work->data_directory, *integrated.cli_executable,
                                                    app.tasks(), app.blocking());
    {
        std::lock_guard lock(state->cli_install_error_mutex);
        state->cli_install_error = std::move(integrated.install_error);
    }
    app.state = state;

    // With no database found, `had_database` is false, startup_connect gets true for a new data
    // directory, and it goes on to add the folder in Documents.
    asio::co_spawn(app.tasks(), startup_connect(state, !work->had_database, work->documents, &app), asio::detached);
    client::spawn_event_bridge(state, [&app](std::string_view language) { return relabel_tray(app, language); });
    return {};
}

// Runs the three steps back to back on the calling thread, which therefore stands still during the
// slow share.
Result<void> setup_application(App& app, const SetupEnvironment& environment) {
    auto work = NUV_TRY(begin_setup(app, environment));
    if (!work) return {};
    wait_for_setup(*work);
    return finish_setup(app, work);
}

asio::awaitable<void> startup_connect(std::shared_ptr<client::AppState> state, bool new_data_directory,
                                      std::optional<fs::path> documents, App* app) {
    // Operations are made before they are awaited: g++ 12 mishandles temporaries inside co_await expressions.
    rows::OperationText get_settings = rows::operation_text(protocol::operation::GetSettings{});
    // Serves as a probe: the settings themselves are not used, only whether an answer came.
    auto settings = co_await rows::send_operation(state, std::move(get_settings));
    startup_trace("service answers");
    if (!settings) {
        std::fprintf(stderr, "启动时连接 NUV 服务失败：%s\n", settings.error().c_str());
        co_return;
    }
    if (!new_data_directory) co_return;
    if (!documents) {
        app->emit_app_error("无法获取文稿目录");
        co_return;
    }
    const fs::path folder = *documents / "nuv-davo";
    std::error_code ec;
    // Creates "nuv-davo" on the way, and folders that already exist are no error.
    fs::create_directories(folder / "clippings", ec);
    if (ec) {
        app->emit_app_error(fmt::format("{} (os error {})", ec.message(), ec.value()));
        co_return;
    }
    rows::OperationText add_root = rows::operation_text(protocol::operation::AddRoot{folder.string()});
    auto added = co_await rows::send_operation(state, std::move(add_root));
    if (!added) app->emit_app_error(added.error());
}

void on_second_instance(App& app) {
    if (auto r = show_main_window(app); !r) app.emit_app_error(error_to_string(r.error()));
}

void handle_window_event(App& app, shell::Window& window, shell::WindowEvent& event) {
    // The first module whose window has this label takes the event whole, so the closing rule
    // below does not apply to it.
    for (const Feature& feature : features()) {
        if (feature.on_window_event && feature.window == window.label())
            return feature.on_window_event(app, window, event);
    }
    if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
    // Comes before the branches, so the window stays open whether the close turns into a quit, a
    // hide or a failed hide.
    event.prevent_close();
    // Without a tray to come back through, closing the main window means quitting (the page asks about an
    // unsaved draft first); with one, the window goes to the tray, and the first time a notice says so.
    if (window.label() == config::MAIN_WINDOW && !tray_shown(app)) {
        request_quit(app);
        return;
    }
    if (auto r = window.hide(); !r) {
        app.emit_app_error(error_to_string(r.error()));
        return;
    }
    // The label is tested first, so closing another window leaves the flag alone. std::exchange
    // sets true and returns the old value: the first hide gets false and sends the notice, the
    // second gets true and sends none. A failed hide has returned earlier and does not use the
    // notice up.
    if (window.label() == config::MAIN_WINDOW && !std::exchange(app.hidden_to_tray_once, true)) {
        const std::string language = app.tray_language.empty() ? std::string(protocol::default_interface_language())
                                                                : app.tray_language;
        if (auto r = app.shell.notify("NUV Davo", hidden_to_tray_notice(language)); !r)
            std::fprintf(stderr, "%s\n", error_to_string(r.error()).c_str());
    }
}

namespace {

// The application state as the main thread sees it: set-up registers it there, possibly after a quit began.
std::shared_ptr<client::AppState> state_of_main_thread(App& app) {
    // Posting a task to the main thread and waiting for it there would block the very thread that
    // has to run it.
    if (app.shell.is_main_thread()) return app.state;
    // Shared with the task, so that one running after the wait below gave up still has a promise
    // to fulfil.
    auto taken = std::make_shared<std::promise<std::shared_ptr<client::AppState>>>();
    auto future = taken->get_future();
    app.shell.run_on_main_thread([&app, taken] { taken->set_value(app.state); });
    // After five seconds nullptr lets quit_without_page exit without stopping the service, instead
    // of hanging on a stuck main thread.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
    return future.get();
}

// Quits without the page: stops the service when it can, and exits with code 0 in any case.
asio::awaitable<void> quit_without_page(App* app, std::uint64_t generation, bool session) {
    {
        std::lock_guard lock(app->quit_watch.mutex);
        // Cancelling a timer cannot recall a handler already queued, so an outdated one is known
        // by its number: after two requests the count is 2, and the task of the first, holding 1,
        // ends here.
        if (app->quit_watch.generation != generation || app->quit_watch.quit_started) co_return;
        if (!session && app->quit_watch.page_answered) co_return;
        // Set under the same lock as the checks, so two of these tasks cannot both pass them.
        app->quit_watch.quit_started = true;
    }
    std::fprintf(stderr, "%s\n", session ? "会话结束，NUV Davo 自行退出" : "界面未响应退出请求，NUV Davo 自行退出");
    if (auto state = state_of_main_thread(*app)) {
        if (auto r = co_await client::stop_service(std::move(state)); !r)
            std::fprintf(stderr, "退出时无法停止 NUV 服务：%s\n", r.error().c_str());
    }
    app->shell.exit(0);
}

void watch_quit(App& app, std::chrono::milliseconds limit, bool session) {
    std::uint64_t generation;
    {
        std::lock_guard lock(app.quit_watch.mutex);
        generation = ++app.quit_watch.generation;
        // Cleared before the event goes out below, so an answer to this request is not wiped, and
        // an answer to an earlier one does not count for it.
        app.quit_watch.page_answered = false;
        if (app.quit_watch.timer) app.quit_watch.timer->cancel();
        app.quit_watch.timer.emplace(app.tasks(), limit);
        app.quit_watch.timer->async_wait([&app, generation, session](const asio::error_code& ec) {
            if (ec) return;
            asio::co_spawn(app.tasks(), quit_without_page(&app, generation, session), asio::detached);
        });
    }
    app.emit("quit-requested");
}

}  // namespace

void request_quit(App& app) { watch_quit(app, app.options.quit.page_answer, false); }

void session_ending(App& app) { watch_quit(app, app.options.quit.session_end, true); }

void handle_run_event(App& app, shell::ExitRequest& request) {
    // A request that has a code goes through untouched; one without is held back and becomes a
    // question to the page.
    if (request.code()) return;
    request.prevent();
    request_quit(app);
}

asio::awaitable<std::expected<void, std::string>> quit_application(App& app) {
    {
        std::lock_guard lock(app.quit_watch.mutex);
        // Set before the service is stopped, so a timer of watch_quit that runs out meanwhile
        // finds the quit taken.
        app.quit_watch.quit_started = true;
    }
    // Starts out as a success, so without an application state there is nothing to stop and the
    // exit follows at once.
    std::expected<void, std::string> stopped;
    if (app.state) {
        auto state = app.state;
        stopped = co_await client::stop_service(std::move(state));
    }
    if (stopped) {
        app.shell.exit(0);
        co_return stopped;
    }
    {
        std::lock_guard lock(app.quit_watch.mutex);
        // This quit has failed, so the flag is freed for the timer of a later request.
        app.quit_watch.quit_started = false;
    }
    // The window is shown on the main thread, as this task may run on another. If that fails too,
    // the answer joins both errors, the service's first.
    auto shown = std::make_shared<std::promise<Result<void>>>();
    auto future = shown->get_future();
    app.shell.run_on_main_thread([&app, shown] { shown->set_value(show_main_window(app)); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        co_return std::unexpected(fmt::format("{}；无法显示主窗口：{}", stopped.error(), "the main thread did not answer"));
    if (auto r = future.get(); !r)
        co_return std::unexpected(fmt::format("{}；无法显示主窗口：{}", stopped.error(), error_to_string(r.error())));
    co_return stopped;
}

asio::awaitable<CommandResult> quit_application_command(std::shared_ptr<Call> call) {
    // Refuses the command when there is no state to be had, although quit_application itself copes
    // with none.
    if (auto state = app_state_argument(call->app, call->command); !state) co_return std::unexpected(state.error());
    auto r = co_await quit_application(call->app);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return json::Value();
}

}  // namespace nuv::app
