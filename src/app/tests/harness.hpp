#pragma once
// The application on the headless shell, for the flow tests: a temporary home with its Documents and data
// folders, the stand-in service as the program's CLI, the shell's loop on the test's main thread and the
// test's steps on a driver thread.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/endpoint.hpp"
#include "platform/desktop/recording_desktop.hpp"
#include "platform/tests/env.hpp"
#include "platform/shell/headless/headless_shell.hpp"
#include "src/app/commands.hpp"
#include "src/app/lifecycle.hpp"
#include "src/quick_search/quick_search.hpp"
#include "src/updates/commands.hpp"
#include "src/app/wiring.hpp"
#include "src/assets/assets.hpp"

namespace nuv::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
    bool handled = true;
    bool ok = false;
    std::string text;  // the JSON value, or the failure text
};

struct SeenEvent {
    std::string label;
    std::string event;
    std::string payload;
};

// A file of a test written with its folders, and read back whole ("" when it cannot be read).
inline void put_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
inline std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Folder {
public:
    explicit Folder(const std::string& name) {
        sweep_leftovers();
        path_ = fs::temp_directory_path() /
                ("nuv-app-" + std::to_string(::getpid()) + "-" + name + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    // Folders of test processes that were killed before they could remove their own (each holds a copy of
    // the CLI).
    static void sweep_leftovers() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("nuv-app-")) continue;
            const long pid = std::strtol(name.c_str() + 8, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
        }
    }
    fs::path path_;
};

// The test desktop: records what the application asks of it; once forwarding, the events that it emits
// itself (those of the event bridge) reach the windows' pages too, as the real desktop's reach every window.
class HarnessDesktop : public platform::RecordingDesktop {
public:
    void emit_event(std::string_view name, std::string_view payload) override {
        RecordingDesktop::emit_event(name, payload);
        std::lock_guard lock(forward_mutex_);
        if (forward_) forward_(name, payload);
    }
    void forward(std::function<void(std::string_view, std::string_view)> to) {
        std::lock_guard lock(forward_mutex_);
        forward_ = std::move(to);
    }

private:
    std::mutex forward_mutex_;
    std::function<void(std::string_view, std::string_view)> forward_;
};

class Harness {
public:
    // A home of its own (HOME, XDG folders) with the data directory in it.
    explicit Harness(const fs::path& root, std::string scenario_json = {}) : root_(root) {
        home = root / "home";
        data = root / "data";
        documents = home / "Documents";
        fs::create_directories(data);
        fs::create_directories(documents);
        env.set("HOME", home.c_str());
        env.set("XDG_DATA_HOME", (home / ".local/share").c_str());
        env.set("XDG_CONFIG_HOME", (home / ".config").c_str());
        env.set("XDG_RUNTIME_DIR", root.c_str());
        env.set("NUV_DATA_DIR", data.c_str());
        env.set("NUV_DESKTOP_DATA_DIR", nullptr);
        env.set("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
        if (!scenario_json.empty()) set_scenario(scenario_json);
    }

    // The stand-in's faults, read by each service that starts from here on.
    fs::path scenario_file() const { return root_ / "scenario.json"; }
    void set_scenario(const std::string& json) {
        const fs::path file = scenario_file();
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
        env.set("NUV_STANDIN_SCENARIO", file.c_str());
    }

    // Runs the application: set-up, then `steps` on a driver thread while the shell's loop runs here. Returns
    // the loop's exit code; the steps end the loop (quit, or exit) or it is ended after them.
    int run(const std::function<void(Harness&)>& steps, QuitLimits limits = {}) {
        const auto context = config::build_application_context();
        AppSlot slot;
        auto created = shell::headless::HeadlessShell::create(
            application_shell_config(context, "test-key", assets::serve_asset, slot));
        EXPECT_TRUE(created) << (created ? "" : error_to_string(created.error()));
        if (!created) return -1;
        shell = created->get();
        AppOptions options;
        options.quit = limits;
        options.open_url = [this](std::string_view url) -> Result<void> {
            std::lock_guard lock(mutex);
            opened.emplace_back(url);
            if (opener_fails) return fail("opener exited with code 1");
            return {};
        };
        options.observe_event = [this](std::string_view label, std::string_view event, std::string_view payload) {
            // The test desktop only records the events to every window; pages that a browser shows get them too.
            if (events_to_pages && !desktop_events_to_pages && label.empty()) (void)shell->emit(event, payload);
            std::lock_guard lock(mutex);
            events.push_back({std::string(label), std::string(event), std::string(payload)});
        };
        // The start-up update check never leaves the machine: every address it asks for is sent to a loopback
        // port nobody listens on, with no proxy (a test that serves releases replaces this).
        updates::UpdateEnvironment& update_environment = updates::update_environment(options);
        update_environment.adjust_client = [](client::HttpClientOptions& o) { o.connect_to = {"::127.0.0.1:1"}; };
        update_environment.proxy_sources.system = [] {
            return Result<std::optional<client::SystemProxyConfig>>(std::nullopt);
        };
        update_environment.proxy_sources.environment = [](const char*) { return std::optional<std::string>(); };
        if (configure) configure(options);
        desktop.executable_directory_ = root_ / "program";
        if (events_to_pages && desktop_events_to_pages)
            desktop.forward([this](std::string_view event, std::string_view payload) { (void)shell->emit(event, payload); });
        App application(*shell, desktop, screen, std::move(options));
        application.default_window_icon = context.default_window_icon;
        app = &application;
        slot.app = &application;
        SetupEnvironment setup;
        setup.home = home;
        setup.documents = documents;
        setup.program_cli = fs::path(NUV_STANDIN_EXE);
        auto ready = setup_application(application, setup);
        EXPECT_TRUE(ready) << (ready ? "" : error_to_string(ready.error()));
        std::atomic<bool> steps_done{false};
        std::thread driver([&] {
            if (ready) steps(*this);
            steps_done = true;
            if (!exited_by_app) shell->exit(kEndedByTest);
        });
        exit_code = shell->run();
        loop_ended = true;
        driver.join();
        slot.app = nullptr;
        // Stop a service that the test left running, before the application goes, as the application's quit
        // does: under the connection lock, so a service still starting (a short test ends before it is up) is
        // connected first and then stopped, instead of serving on, orphaned, after the test's folders are gone.
        if (application.state) {
            application.state->quitting = false;
            auto f = asio::co_spawn(application.tasks(), client::stop_service(application.state), asio::use_future);
            f.wait_for(30s);
        }
        desktop.forward({});
        app = nullptr;
        shell = nullptr;
        created->reset();
        return exit_code;
    }

    // Work on the main thread, waited for.
    template <class F>
    auto on_main(F f) -> decltype(f()) {
        using T = decltype(f());
        auto p = std::make_shared<std::promise<T>>();
        auto fut = p->get_future();
        shell->run_on_main_thread([p, f]() mutable {
            if constexpr (std::is_void_v<T>) {
                f();
                p->set_value();
            } else {
                p->set_value(f());
            }
        });
        return fut.get();
    }

    // Invokes a command as a page of `window` would and waits for its answer.
    Answer invoke(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        shell::Responder responder(command, [p](bool ok, std::string text) { p->set_value(Answer{true, ok, text}); });
        const bool handled = on_main([&] {
            shell::Invocation inv{command, window, args, responder, {}};
            return dispatch_command(*app, std::move(inv));
        });
        if (!handled) return Answer{false, false, {}};
        if (fut.wait_for(120s) != std::future_status::ready) return Answer{true, false, "no answer"};
        return fut.get();
    }

    // Waits until `done` holds (checked every 50 ms, at most `limit`).
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    std::vector<std::string> event_names(const std::string& label = "") {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.label == label) out.push_back(e.event);
        return out;
    }
    bool saw(const std::string& event, const std::string& label = "") {
        auto names = event_names(label);
        return std::find(names.begin(), names.end(), event) != names.end();
    }

    // Ends the loop as the application would; run() then returns `code`.
    void exit_now(int code) {
        exited_by_app = true;
        shell->exit(code);
    }

    static constexpr int kEndedByTest = 77;

    platform::testing::Env env;
    fs::path home, data, documents;
    HarnessDesktop desktop;
    platform::FixedScreen screen;
    shell::headless::HeadlessShell* shell = nullptr;
    App* app = nullptr;
    std::mutex mutex;
    std::vector<SeenEvent> events;
    std::vector<std::string> opened;
    bool opener_fails = false;
    bool events_to_pages = false;  // set before run(): the application's events reach the windows' pages
    // Set before run(), with events_to_pages: so do the desktop's own (the event bridge's: the service's events,
    // a lost connection, the reloads after a connection).
    bool desktop_events_to_pages = false;
    std::function<void(AppOptions&)> configure;  // set before run(): changes the application's options
    std::atomic<bool> exited_by_app{false};
    // Set once the shell's loop has ended (exit_code then holds its code): work on the main thread is no
    // longer run.
    std::atomic<bool> loop_ended{false};
    int exit_code = 0;

private:
    fs::path root_;
};

}  // namespace nuv::app::testing
