// End to end in Chromium: a headless shell serves a test page of its own and answers its commands, and the
// Node script tests/browser/headless_shell.mjs drives Debian's Chromium (through playwright-core) against it,
// one scenario per test. The native side's checks follow once the script has ended.

#include "platform/shell/headless/headless_shell.hpp"
#include "platform/tests/env.hpp"
#include "platform/shell/ipc.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

#include <gtest/gtest.h>

#include "nuv_test_paths.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <fmt/format.h>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace nuv::shell::headless {
namespace {

namespace fs = std::filesystem;
using ipc::json_quote;

const fs::path BROWSER_TESTS = fs::path(NUV_SOURCE_DIR) / "tests" / "browser";

// Searches as a shell does: the first directory holding an executable of that name wins. An unset
// PATH finds nothing.
std::optional<fs::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// What the browser tests need, or why they cannot run here.
std::optional<std::string> missing_tools() {
    if (!on_path("node")) return "node is not installed";
    if (!fs::exists(BROWSER_TESTS / "node_modules" / "playwright-core")) return "playwright-core is not installed (scripts/install-deps)";
    // NUV_CHROMIUM counts only when it names an executable; otherwise a chromium or
    // chromium-browser on the PATH will do.
    const char* chromium = std::getenv("NUV_CHROMIUM");
    if (!(chromium && access(chromium, X_OK) == 0) && !on_path("chromium") && !on_path("chromium-browser")) {
        return "Chromium is not installed";
    }
    return std::nullopt;
}

// The ipc and nuv-media sources carry no port, so they match the bridge only once its own origins
// are added. Inline scripts are not allowed, so the shell's script depends on its hash.
constexpr std::string_view PAGE_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; "
    "media-src 'self' nuv-media: http://nuv-media.localhost; frame-src 'self' http://127.0.0.1:*; "
    "object-src 'none'; base-uri 'none'";

// PAGE_POLICY does not cover the inline script, so inlineRan must stay unset in the browser, while
// the module from the same origin may run.
constexpr std::string_view INDEX_HTML = R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Shell test page</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/app.js"></script>
</head>
<body><p>Shell test page</p><a id="out" href="https://outside.example/x">out</a></body>
</html>
)";

// Each listen is awaited and testReady is set last, so once it is true the imports have loaded and
// the listeners are in place. `heard` keeps the events in the order they arrived.
constexpr std::string_view APP_JS = R"(import { value } from './lib.js';

window.moduleRan = true;
window.importedValue = value;
window.heard = [];
const stops = new Map();
for (const name of ['ping', 'only-second', 'fence', 'close-held', 'tray', 'shortcut']) {
  stops.set(name, await window.__NUV__.listen(name, (e) => window.heard.push({ event: e.event, payload: e.payload })));
}
window.stopHearing = (name) => stops.get(name)();
window.addFrame = (src) => new Promise((resolve, reject) => {
  const frame = document.createElement('iframe');
  frame.onload = resolve;
  frame.onerror = reject;
  frame.src = src;
  document.body.append(frame);
});
window.testReady = true;
)";

constexpr std::string_view LIB_JS = "export const value = 'from lib.js';\n";
constexpr std::string_view FRAME_HTML = "<!doctype html><title>frame</title><p>same origin</p>\n";

// One minute of a 440 Hz tone, 8 kHz, 8 bits, mono: 480,044 bytes.
std::string make_wav() {
    const std::uint32_t rate = 8000;
    const std::uint32_t samples = rate * 60;
    std::string wav;
    // RIFF numbers are little-endian, so the lowest byte goes first.
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    wav += "RIFF";
    // The RIFF size leaves out the first 8 bytes: 36 + 480,000 = 480,036 for a file of 480,044.
    u32(36 + samples);
    wav += "WAVEfmt ";
    // The format chunk is 16 bytes long: PCM, one channel, the sample rate, the byte rate (the
    // same, at one byte a sample), the block size and the bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    wav += "data";
    u32(samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // Samples of 8 bits are unsigned with silence at 128, so the tone swings between 68 and
        // 188.
        wav += static_cast<char>(128 + static_cast<int>(60 * std::sin(2 * M_PI * 440 * i / rate)));
    }
    return wav;
}

// One entry for each request that serve_media answered, kept so that a test can check which ranges
// the browser asked for.
struct MediaRequest {
    std::string method;
    std::string range;  // "" when none
    int status = 0;
};

// The member `name` of the arguments, and the same as a text ("" when it is missing or not a text).
const json::Value& member(const json::Value& args, std::string_view name) {
    // Static, so that the reference handed out for a missing member stays valid after the return.
    static const json::Value none;
    const json::Value* found = args.find(name);
    return found != nullptr ? *found : none;
}

std::string member_text(const json::Value& args, std::string_view name) {
    const json::Value& found = member(args, name);
    return found.is_string() ? found.as_string() : std::string{};
}

// The test's thread runs the shell's loop while Node drives the browser in a child process. The
// callbacks set up here record what the native side saw, and the tests read those records after
// the loop has ended. `mutex_` guards `workers_` and `media_requests_`, which worker threads and
// the test's thread share.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the test body out, but TearDown still runs, with no shell and no
        // workers.
        if (auto missing = missing_tools()) GTEST_SKIP() << *missing;
        wav_ = make_wav();
        auto key = make_invoke_key();
        ASSERT_TRUE(key);

        ShellConfig config;
        config.app_id = "com.nuv.test";
        config.invoke_key = *key;
        config.windows = {
            WindowConfig{.label = "main", .title = "Main", .url = "index.html", .decorations = false},
            WindowConfig{.label = "second", .title = "Second", .url = "index.html?second"},
        };
        // Matches exact paths, and anything else is not found. The scripts carry no policy of
        // their own, and the frame's has only default-src, the form from which adapt_policy builds
        // a connect-src.
        config.assets = [](std::string_view path) -> std::optional<Asset> {
            std::string policy(PAGE_POLICY);
            if (path == "/" || path == "/index.html") return Asset{std::string(INDEX_HTML), "text/html", policy};
            if (path == "/app.js") return Asset{std::string(APP_JS), "text/javascript", ""};
            if (path == "/lib.js") return Asset{std::string(LIB_JS), "text/javascript", ""};
            if (path == "/frame.html") return Asset{std::string(FRAME_HTML), "text/html", "default-src 'self'"};
            return std::nullopt;
        };
        config.schemes.push_back(CustomScheme{.name = "nuv-media", .handler = [this](SchemeRequest request, SchemeResponder responder) {
            // Answered from a thread of its own, as the application answers from its blocking pool.
            std::lock_guard lock(mutex_);
            // The thread uses the fixture through `this`, so it has to be joined before the
            // fixture goes away; TearDown does that.
            workers_.emplace_back([this, request = std::move(request), responder]() mutable {
                responder.respond(serve_media(request));
            });
        }});
        config.on_invoke = [this](Invocation invocation) { return command(std::move(invocation)); };
        config.on_window_event = [this](Window& window, WindowEvent& event) {
            if (event.kind() != WindowEvent::Kind::CloseRequested) return;
            // insert reports true only for a label not seen before, so a window's first close is
            // held back and announced to its page, and its second goes through.
            if (held_closes_.insert(window.label()).second) {
                event.prevent_close();
                (void)shell_->emit_to(window.label(), "close-held", "null");
            }
        };
        // An exit without a code is what the last window's close asks for. Preventing it keeps the
        // loop running until the watcher in run_scenario exits with the script's code.
        config.on_exit_requested = [this](ExitRequest& request) {
            exit_requests_.push_back(request.code());
            if (!request.code()) request.prevent();
        };
        // Each request is recorded and answered with false, so a test can compare what was asked
        // with where the window ended up.
        config.on_navigation = [this](const NavigationRequest& request) {
            navigations_.push_back(request);
            return false;
        };
        config.on_shortcut = [this](const Shortcut&, ShortcutState state) {
            (void)shell_->emit("shortcut", state == ShortcutState::Pressed ? "\"Pressed\"" : "\"Released\"");
        };
        auto shell = HeadlessShell::create(std::move(config));
        ASSERT_TRUE(shell) << error_to_string(shell.error());
        shell_ = std::move(*shell);

        // Event payloads are JSON texts, hence the quoted "activated" and the json_quote around
        // the menu id. Both callbacks emit "tray", which the page listens for.
        auto tray = shell_->create_tray(TrayConfig{
            .id = "main",
            .icon = {},
            .tooltip = "NUV Davo",
            .menu = {{"nuv-quick-search", "快捷搜索", true}, {"nuv-open", "打开 NUV Davo", true}, {"nuv-quit", "退出 NUV Davo", true}},
            .on_menu = [this](std::string_view id) { (void)shell_->emit("tray", json_quote("menu:" + std::string(id))); },
            .on_icon = [this](TrayIconEvent) { (void)shell_->emit("tray", "\"activated\""); },
        });
        ASSERT_TRUE(tray);
    }

    void TearDown() override {
        std::vector<std::thread> workers;
        {
            // The threads are taken out under the lock and joined without it: serve_media locks
            // the same mutex to log its request, so joining with the lock held could wait for
            // ever.
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
    }

    // Runs on worker threads, possibly several at once. `wav_` is not changed after SetUp, so it
    // is read without the lock.
    SchemeResponse serve_media(const SchemeRequest& request) {
        SchemeResponse response;
        MediaRequest logged{.method = request.method, .range = std::string(find_header(request.headers, "Range").value_or("")), .status = 0};
        if (request.path != "/tone.wav") {
            response.status = 404;
        } else if (request.method == "HEAD") {
            // A HEAD answer has no body, so the length is announced through the header.
            response.headers = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}, {"Content-Length", std::to_string(wav_.size())}};
        } else {
            std::uint64_t first = 0;
            // Both ends are inclusive, as in a Range header, hence the + 1 when the body is cut.
            std::uint64_t last = wav_.size() - 1;
            bool ranged = !logged.range.empty();
            if (ranged) {
                // Expects a single range with a start, "bytes=N-" or "bytes=N-M"; an end beyond
                // the file is cut to its last byte.
                std::string wanted = logged.range.substr(std::string_view("bytes=").size());
                first = std::stoull(wanted.substr(0, wanted.find('-')));
                if (auto end = wanted.substr(wanted.find('-') + 1); !end.empty()) last = std::min<std::uint64_t>(std::stoull(end), last);
                // Pieces of 64 KiB at most, so that the browser has to come back for the rest.
                last = std::min<std::uint64_t>(last, first + 65535);
            }
            response.status = ranged ? 206 : 200;
            response.headers = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
            if (ranged) response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, wav_.size()));
            response.body = wav_.substr(first, last - first + 1);
        }
        logged.status = response.status;
        // Locked only for the log entry, so the requests do not hold each other up while their
        // bodies are made.
        std::lock_guard lock(mutex_);
        media_requests_.push_back(logged);
        return response;
    }

    bool command(Invocation invocation) {
        // Recorded before anything else, so unknown commands are listed too and the "calls"
        // command finds itself at the end of its own list.
        calls_.push_back(invocation.command);
        auto parsed = json::parse(invocation.args, json::ParseOptions{json::Duplicates::LastWins, false});
        EXPECT_TRUE(parsed) << invocation.args;
        // Arguments that do not parse fail the test through the EXPECT above, but the command goes
        // on with an empty value, so the page may still get an answer.
        const json::Value args = parsed ? std::move(*parsed) : json::Value();
        const std::string& name = invocation.command;
        Responder& responder = invocation.responder;
        if (name == "echo") {
            // The arguments go back as the JSON text that came in, not parsed and written anew, so
            // the page can compare them with what it sent.
            responder.resolve(fmt::format(R"({{"args":{},"window":{}}})", invocation.args, json_quote(invocation.window_label)));
        } else if (name == "fail") {
            responder.reject("操作失败：" + member_text(args, "reason"));
        } else if (name == "count") {
            // The page passes a channel as an object that holds its number under CHANNEL_KEY. All
            // messages, 1 to upTo, are sent before the call is resolved.
            Channel channel = invocation.channel(member(member(args, "onProgress"), CHANNEL_KEY).as_uint());
            for (std::uint64_t i = 1; i <= member(args, "upTo").as_uint(); ++i) EXPECT_TRUE(channel.send(std::to_string(i)));
            responder.resolve("\"counted\"");
        } else if (name == "later") {
            // Turned into a text first because `args` ends with this call, while the thread may
            // answer after it has returned. The responder is copied for the same reason.
            std::string value = json::to_text(member(args, "value"));
            std::lock_guard lock(mutex_);
            workers_.emplace_back([responder, value]() mutable { responder.resolve(R"({"later":)" + value + "}"); });
        } else if (name == "emit") {
            auto sent = shell_->emit(member_text(args, "event"), json::to_text(member(args, "payload")));
            sent ? responder.resolve("null") : responder.reject(error_to_string(sent.error()));
        } else if (name == "emit_to") {
            auto sent = shell_->emit_to(member_text(args, "label"), member_text(args, "event"), json::to_text(member(args, "payload")));
            sent ? responder.resolve("null") : responder.reject(error_to_string(sent.error()));
        } else if (name == "calls") {
            std::string list = "[";
            for (std::size_t i = 0; i < calls_.size(); ++i) list += (i ? "," : "") + json_quote(calls_[i]);
            responder.resolve(list + "]");
        } else if (name == "window_exists") {
            responder.resolve(shell_->window(member_text(args, "label")) ? "true" : "false");
        } else if (name == "tray_activate") {
            shell_->tray("main")->activate();
            responder.resolve("null");
        } else if (name == "tray_choose") {
            auto chosen = shell_->tray("main")->choose(member_text(args, "id"));
            chosen ? responder.resolve("null") : responder.reject(error_to_string(chosen.error()));
        } else if (name == "tray_menu") {
            std::vector<MenuItem> items;
            // Each id doubles as the item's label, so the page needs to send only a list of texts.
            for (const auto& id : member(args, "items").as_array()) items.push_back({id.as_string(), id.as_string(), true});
            auto set = shell_->tray("main")->set_menu(std::move(items));
            set ? responder.resolve("null") : responder.reject(error_to_string(set.error()));
        } else if (name == "shortcut_register" || name == "shortcut_press") {
            // The two commands share the parsing, so a text that is no shortcut is rejected the
            // same way for both.
            auto shortcut = shell_->parse_shortcut(member_text(args, "text"));
            if (!shortcut) {
                responder.reject(error_to_string(shortcut.error()));
            } else if (name == "shortcut_press") {
                responder.resolve(shell_->shortcuts().press(*shortcut) ? "true" : "false");
            } else {
                // Only the presence of heldElsewhere counts, not its value. The mark is set before
                // registering, so that the registration meets a shortcut already taken.
                if (args.find("heldElsewhere") != nullptr) shell_->shortcuts().hold_elsewhere(*shortcut);
                auto registered = shell_->shortcuts().register_shortcut(*shortcut);
                registered ? responder.resolve("null") : responder.reject(error_to_string(registered.error()));
            }
        } else if (name == "navigations") {
            std::string list = "[";
            for (std::size_t i = 0; i < navigations_.size(); ++i) {
                // fmt writes a bool as true or false, which is valid JSON, so each entry reads as
                // a pair of address and flag.
                list += fmt::format("{}[{},{}]", i ? "," : "", json_quote(navigations_[i].url), navigations_[i].new_window);
            }
            responder.resolve(list + "]");
        } else if (name == "navigate") {
            auto went = shell_->window(invocation.window_label)->navigate(member_text(args, "url"));
            went ? responder.resolve("null") : responder.reject(error_to_string(went.error()));
        } else if (name == "record") {
            // Has no effect of its own: the page uses it to leave a mark in `calls_`.
            responder.resolve("null");
        } else {
            // The responder has not been used at this point; the false tells the shell that no
            // such command exists.
            return false;
        }
        return true;
    }

    // Runs the scenario with the shell's loop on this thread; returns the script's exit code.
    int run_scenario(const std::string& scenario) {
        // The script learns the addresses from this JSON, as the port is known only once the shell
        // runs. Doubled braces are fmt's way to write a single one.
        std::string setup = fmt::format(R"({{"entries":{{"main":{},"second":{}}},"appOrigin":{},"ipcOrigin":{}}})",
                                        json_quote(shell_->entry_url("main")), json_quote(shell_->entry_url("second")),
                                        json_quote(shell_->app_origin()),
                                        json_quote(fmt::format("http://ipc.localhost:{}", shell_->port())));
        platform::testing::ChildEnvironment env("NUV_SHELL_TEST", setup);

        // Scenario and process id make the name distinct, so test processes running side by side
        // do not write to the same log.
        output_ = fs::temp_directory_path() / fmt::format("nuv-shell-{}-{}.log", scenario, getpid());
        std::string node = on_path("node")->string();
        std::string script = (BROWSER_TESTS / "headless_shell.mjs").string();
        // The array points into the local strings above, which live until the spawn has returned;
        // the null ends the list.
        std::vector<char*> argv = {node.data(), script.data(), const_cast<char*>(scenario.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the opening of 1: the actions run in order, and error output is to land in
        // the same log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), env.get());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself. Returning here keeps run() from starting,
        // as there would be no watcher to end it.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start node: " << std::strerror(spawned);
            return -1;
        }
        // run() blocks this thread, so another one waits for the child and then ends the loop with
        // its result.
        std::thread watcher([this, pid] {
            int status = 0;
            // A signal may interrupt the wait; only that case is tried again.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // A child killed by a signal gets 128 plus the signal's number, as in a shell: signal
            // 9 gives 137, so it cannot pass for success.
            shell_->exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        });
        int code = shell_->run();
        watcher.join();
        return code;
    }

    std::string output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void expect_scenario_passes(const std::string& scenario) {
        int code = run_scenario(scenario);
        // The log is read only when the check fails, and it is part of the message by then, so the
        // file can be removed either way.
        EXPECT_EQ(code, 0) << output();
        std::error_code ignored;
        fs::remove(output_, ignored);
    }

    std::unique_ptr<HeadlessShell> shell_;
    std::string wav_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<MediaRequest> media_requests_;
    std::vector<std::string> calls_;
    // Labels of the windows whose first close was held back.
    std::set<std::string> held_closes_;
    // An empty entry is an exit asked for without a code.
    std::vector<std::optional<int>> exit_requests_;
    std::vector<NavigationRequest> navigations_;
    fs::path output_;
};

TEST_F(BrowserTest, PageLoadsFromTheAssetSchemeUnderItsPolicy) { expect_scenario_passes("policy"); }

TEST_F(BrowserTest, InvocationsRoundTripJsonAndErrors) { expect_scenario_passes("invoke"); }

TEST_F(BrowserTest, EventsReachTwoWindows) { expect_scenario_passes("events"); }

TEST_F(BrowserTest, ManyCallsInFlightAreEachAnswered) { expect_scenario_passes("many_calls"); }

TEST_F(BrowserTest, PageScriptHooksNeverSeeTheKey) { expect_scenario_passes("hooks"); }

TEST_F(BrowserTest, CrossOriginFrameCannotInvoke) {
    expect_scenario_passes("frames");
    // The list must match exactly: a command that got through from the foreign frame would show up
    // as one more entry.
    EXPECT_EQ(calls_, (std::vector<std::string>{"echo", "calls"}));
}

TEST_F(BrowserTest, MediaElementFetchesByteRanges) {
    expect_scenario_passes("media");
    // Workers may still be finishing at this point, as they are joined only in TearDown.
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(media_requests_.empty());
    bool later_range = false;
    for (const auto& request : media_requests_) {
        if (request.range.empty()) continue;
        EXPECT_EQ(request.status, 206) << request.range;
        // 6 is the length of "bytes=", so the number up to the "-" is the start of the range.
        auto first = std::stoull(request.range.substr(6, request.range.find('-') - 6));
        // The first piece ends at byte 65535 and the second starts at 65536, so a start above that
        // shows the browser going beyond the second piece's beginning; 131072 would count.
        if (first > 65536) later_range = true;
    }
    EXPECT_TRUE(later_range) << "the browser never asked for a range past the first piece";
}

TEST_F(BrowserTest, NavigationIsDecidedNatively) {
    expect_scenario_passes("navigation");
    ASSERT_EQ(navigations_.size(), 2u);
    EXPECT_EQ(navigations_[0].window_label, "main");
    EXPECT_FALSE(navigations_[0].new_window);
    EXPECT_TRUE(navigations_[1].new_window);
    // The window started at index.html, so this address shows that it moved although on_navigation
    // answered false to each request it saw.
    EXPECT_EQ(shell_->window("main")->url(), "index.html?moved");
}

TEST_F(BrowserTest, CloseIsHeldBackThenHonoured) {
    expect_scenario_passes("close");
    // Both closes were held back once, so the windows are gone only because each was closed a
    // second time.
    EXPECT_EQ(shell_->window("main"), nullptr);
    EXPECT_EQ(shell_->window("second"), nullptr);
    // The last window's close asked to exit without a code (held back); the test's own exit had a code.
    ASSERT_EQ(exit_requests_.size(), 2u);
    EXPECT_EQ(exit_requests_[0], std::nullopt);
    EXPECT_EQ(exit_requests_[1], 0);
}

TEST_F(BrowserTest, ScriptedDialogsTrayAndShortcut) {
    auto& dialogs = shell_->dialogs();
    // The answers are queued before the loop starts. There are three for four dialogs, so the last
    // one, titled "Cancelled", finds none left.
    dialogs.queue_file_answer(std::vector<std::string>{"/data/notes.txt"});
    dialogs.queue_file_answer(std::vector<std::string>{"/data/a.md", "/data/b.md"});
    dialogs.queue_file_answer(std::vector<std::string>{"/data/folder"});
    expect_scenario_passes("doubles");
    auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, ScriptedDialogs::Kind::OpenFiles);
    EXPECT_EQ(calls[0].file.title, "Choose a file");
    ASSERT_EQ(calls[0].file.filters.size(), 1u);
    EXPECT_EQ(calls[0].file.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
    EXPECT_EQ(calls[0].file.parent_label, "main");
    EXPECT_TRUE(calls[1].file.multiple);
    EXPECT_EQ(calls[2].kind, ScriptedDialogs::Kind::PickFolders);
    EXPECT_EQ(calls[2].file.default_path, "/data");
    EXPECT_EQ(calls[3].file.title, "Cancelled");
    // The tray began with three items, so a single one shows that the page's set_menu replaced the
    // menu and did not add to it.
    EXPECT_EQ(shell_->tray("main")->menu().size(), 1u);
    auto registered = shell_->shortcuts().registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].to_string(), "Control+Shift+Space");
}

}  // namespace
}  // namespace nuv::shell::headless
