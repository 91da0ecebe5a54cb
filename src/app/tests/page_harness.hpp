#pragma once
// The main window's page in Chromium against the real application: nuv-davo's command table and embedded
// interface on the headless shell, with the stand-in service in a temporary home. A Node script of
// tests/browser/ (app_page.mjs for the frame, one script per feature) drives Debian's Chromium through
// playwright-core, one scenario per test; when it needs the native side (an event to the window, the tray's
// quit entry, the window's state) it writes a request line to its standard output and reads the answer line
// from its standard input. The scripts share their helpers in tests/browser/app_harness.mjs.

#include "src/app/tests/harness.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "nuv_test_paths.hpp"
#include "platform/shell/ipc.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/app/tray.hpp"
#include "src/sharing/rows.hpp"

extern char** environ;

namespace nuv::app::testing {
namespace page {

using shell::ipc::json_quote;

inline const fs::path BROWSER_TESTS = fs::path(NUV_SOURCE_DIR) / "tests" / "browser";
inline const fs::path SCREENSHOTS = fs::path(NUV_SHOT_DIR) / "screenshots";

// Writes `text` to `file`, making its folders.
inline void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::optional<fs::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// What the page tests need, or why they cannot run here.
inline std::optional<std::string> missing_tools() {
    if (assets::has_asset("/placeholder.js")) return "the interface is not built (scripts/build-web), only its placeholder is embedded";
    if (!on_path("node")) return "node is not installed";
    if (!fs::exists(BROWSER_TESTS / "node_modules" / "playwright-core")) return "playwright-core is not installed (scripts/install-deps)";
    const char* chromium = std::getenv("NUV_CHROMIUM");
    if (!(chromium && ::access(chromium, X_OK) == 0) && !on_path("chromium") && !on_path("chromium-browser")) {
        return "Chromium is not installed";
    }
    return std::nullopt;
}

inline json::Value parse(std::string_view text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::LastWins, false});
    return v ? std::move(*v) : json::Value();
}

inline std::string text_of(const json::Value& v) { return v.is_string() ? v.as_string() : std::string{}; }

// Work on the main thread, waited for; nothing when the loop ends first (it then runs no more work).
template <class F>
std::optional<std::string> on_main(Harness& h, F f) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    h.shell->run_on_main_thread([answer, f]() mutable { answer->set_value(f()); });
    while (done.wait_for(50ms) != std::future_status::ready) {
        if (h.loop_ended) return std::nullopt;
    }
    return done.get();
}

// The Node script as a child process: its standard output carries request lines, its standard error goes to
// a log that a failure prints.
class Script {
public:
    Script(const std::string& file, const std::string& scenario, const std::string& setup, const fs::path& log)
        : log_(log) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        platform::testing::ChildEnvironment env("NUV_APP_PAGE", setup);
        std::string node = on_path("node")->string();
        std::string script = (BROWSER_TESTS / file).string();
        std::vector<char*> argv = {node.data(), script.data(), const_cast<char*>(scenario.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), env.get());
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(to_child[1]);
            ::close(from_child[0]);
            return;
        }
        in_ = ::fdopen(from_child[0], "r");
        out_ = to_child[1];
    }

    ~Script() {
        if (in_ != nullptr) std::fclose(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid_ > 0 && in_ != nullptr; }

    // The next line the script wrote, without its line end; nothing once it closed its output.
    std::optional<std::string> next_line() {
        std::string line;
        for (int c; (c = std::fgetc(in_)) != EOF;) {
            if (c == '\n') return line;
            line += static_cast<char>(c);
        }
        if (line.empty()) return std::nullopt;
        return line;
    }

    void answer(const std::string& line) {
        std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
            if (n <= 0) return;  // the script has gone; it reports that itself
            done += static_cast<std::size_t>(n);
        }
    }

    // Waits for the script to end; its exit code (128 + signal when killed).
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    int out_ = -1;
};

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = missing_tools()) GTEST_SKIP() << *missing;
    }

    // The stand-in's scenario for every page test: each request's operation in a log the script reads.
    std::string scenario(const Folder& root, const std::string& more = "") const {
        return fmt::format(R"({{"request_log":{}{}{}}})", json_quote((root.path() / "requests.log").string()),
                           more.empty() ? "" : ",", more);
    }

    // Answers one request of the script (a JSON array: the request's name, then its arguments).
    std::string serve(Harness& h, const json::Value& request) {
        const auto& items = request.as_array();
        const std::string name = items.empty() ? "" : text_of(items[0]);
        auto arg = [&](std::size_t i) { return i < items.size() ? items[i] : json::Value(); };
        if (name == "exited") {
            // The application ended its loop (quit): its exit code.
            const bool ended = h.eventually([&] { return h.loop_ended.load(); }, 60s);
            return ended ? std::to_string(h.exit_code) : "null";
        }
        auto outcome = [](const Result<void>& r) {
            return r ? std::string("null") : fmt::format(R"({{"error":{}}})", json_quote(error_to_string(r.error())));
        };
        std::optional<std::string> answer;
        if (name == "emit") {
            // An event to one window, as the application emits it, `times` times in one go.
            const std::uint64_t times = arg(4).is_number() ? arg(4).as_uint() : 1;
            answer = on_main(h, [&, times, label = text_of(arg(1)), event = text_of(arg(2)), payload = json::to_text(arg(3))] {
                Result<void> sent;
                for (std::uint64_t i = 0; i < times && sent; ++i) sent = h.shell->emit_to(label, event, payload);
                return outcome(sent);
            });
        } else if (name == "service") {
            // The stand-in: "kill" ends it at once (SIGKILL) and answers its process id, "pid" answers the
            // running one's (0: none), "scenario" writes the faults of the next one that starts.
            const std::string what = text_of(arg(1));
            auto record = client::read_endpoint(h.data);
            const std::uint32_t pid = record && *record ? (*record)->pid : 0;
            if (what == "kill") {
                if (pid == 0) return R"({"error":"no service runs"})";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                const bool ended = h.eventually([&] { return !platform::pid_alive(pid); }, 10s);
                return ended ? std::to_string(pid) : R"({"error":"the service did not end"})";
            }
            if (what == "pid") return std::to_string(pid);
            if (what == "scenario") {
                write_file(h.scenario_file(), json::to_text(arg(2)));
                return "null";
            }
            return R"({"error":"unknown service request"})";
        } else if (name == "dialog") {
            // The next file dialog chooses these paths (none: it is cancelled).
            std::vector<std::string> paths;
            const json::Value chosen = arg(1);
            if (chosen.is_array())
                for (const auto& p : chosen.as_array()) paths.push_back(text_of(p));
            h.shell->dialogs().queue_file_answer(std::move(paths));
            answer = "null";
        } else if (name == "clipboard") {
            // The system clipboard now holds this text.
            answer = on_main(h, [&, text = text_of(arg(1))] { return outcome(h.shell->clipboard().write_text(text)); });
        } else if (name == "prepared_shares") {
            // How many prepared shares the application holds.
            answer = on_main(h, [&] { return std::to_string(share::shares(*h.app).size()); });
        } else if (name == "tray") {
            // The user chooses an entry of the tray's menu.
            answer = on_main(h, [&, id = text_of(arg(1))] { return outcome(h.shell->tray(TRAY_ID)->choose(id)); });
        } else if (name == "tray_menu") {
            // The labels of the tray's menu, in order.
            answer = on_main(h, [&]() -> std::string {
                auto* tray = h.shell->tray(TRAY_ID);
                if (tray == nullptr) return R"({"error":"no tray"})";
                std::string out = "[";
                for (const auto& item : tray->menu()) out += (out.size() > 1 ? "," : "") + json_quote(item.label);
                return out + "]";
            });
        } else if (name == "minimize" || name == "window") {
            answer = on_main(h, [&, name, label = text_of(arg(1))]() -> std::string {
                auto* window = h.shell->window(label);
                if (window == nullptr) return R"({"error":"no such window"})";
                if (name == "minimize") (void)window->minimize();
                return fmt::format(R"({{"visible":{},"minimized":{}}})", window->is_visible().value_or(false),
                                   window->is_minimized().value_or(false));
            });
        } else {
            return fmt::format(R"({{"error":{}}})", json_quote("unknown request " + name));
        }
        return answer.value_or(R"({"error":"the application has ended"})");
    }

    // The application never quits by itself on a quit request within a scenario: a quit is the page's answer.
    static constexpr QuitLimits page_must_answer{.page_answer = std::chrono::minutes(10), .session_end = std::chrono::seconds(8)};

    // Runs the application and a scenario of a script of tests/browser/ against it; returns the script's exit
    // code (0: every check held).
    int run_scenario(Harness& h, const std::string& scenario, const Folder& root,
                     const std::string& file = "app_page.mjs") {
        int code = -1;
        h.events_to_pages = true;
        h.run([&](Harness& h) {
            const std::string setup = h.on_main([&] {
                return fmt::format(R"({{"entry":{},"appOrigin":{},"requestLog":{},"screenshots":{},"quickEntry":{},"standin":{}}})",
                                   json_quote(h.shell->entry_url("main")), json_quote(h.shell->app_origin()),
                                   json_quote((root.path() / "requests.log").string()), json_quote(SCREENSHOTS.string()),
                                   json_quote(h.shell->entry_url("quick-search")), json_quote(NUV_STANDIN_EXE));
            });
            Script script(file, scenario, setup, root.path() / "script.log");
            ASSERT_TRUE(script.started()) << "cannot start node";
            while (auto line = script.next_line()) {
                if (!line->starts_with("@ ")) continue;
                script.answer(serve(h, parse(std::string_view(*line).substr(2))));
            }
            code = script.wait();
            if (code != 0) ADD_FAILURE() << "scenario " << scenario << ":\n" << script.log();
        }, page_must_answer);
        return code;
    }

    // The operations the stand-in was asked for, in order.
    static std::vector<std::string> requests(const Folder& root) {
        std::vector<std::string> out;
        std::ifstream in(root.path() / "requests.log");
        for (std::string line; std::getline(in, line);) {
            const json::Value op = parse(line);
            const json::Value* kind = op.is_object() ? op.find("operation") : nullptr;
            out.push_back(kind != nullptr ? text_of(*kind) : line);
        }
        return out;
    }
};

// The two sample documents of the folder that the first run adds ("nuv-davo" in the Documents folder), which
// the stand-in indexes: one in English and Chinese, one in Chinese with the same terms twice.
inline void write_sample_documents(const Harness& h) {
    const fs::path folder = h.documents / "nuv-davo";
    fs::create_directories(folder);
    std::ofstream(folder / "Project notes.md") << "# Project notes\n\n"
                                                  "The project budget is reviewed every month.\n\n"
                                                  "项目预算每月复核一次，超出部分需要说明。\n";
    std::ofstream(folder / "示例.md") << "# 示例\n\n这是一个示例文件，记录项目的进度和预算。\n\n"
                                         "第二段：预算按季度拨付。\n";
}

}  // namespace page
}  // namespace nuv::app::testing
