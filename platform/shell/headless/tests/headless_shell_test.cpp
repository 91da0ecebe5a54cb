// The headless shell without a browser: windows, run loop, doubles, and the bridge's rules seen through
// plain HTTP requests.

#include "platform/shell/headless/headless_shell.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/headless/tests/loopback_fetch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>

namespace nuv::shell::headless {
namespace {

// Starts a headless shell from a shared configuration, drives it through its C++ calls and through
// HTTP requests to its own port, and checks what comes back. The callbacks in the configuration
// write what they receive into lists on the fixture, and each test compares those lists with the
// steps it took. The shell belongs to the thread that makes it, so blocking work goes to a worker
// thread while the test thread runs the loop; window, tray and clipboard steps are called
// directly. Requests to the bridge build on each other: the entry address yields a window's seal,
// the seal buys a document key, and the key opens the calls that follow.
constexpr std::string_view PAGE = "<!doctype html><html><head><title>t</title></head><body>page</body></html>";

// Holds one configuration and at most one shell per test. GoogleTest makes a new fixture object
// for each test, so the recorded lists start empty and the veto flags start false.
class HeadlessShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.app_id = "com.nuv.test";
        config_.invoke_key = "0123456789abcdefghij";
        // Two windows with opposite settings: "main" starts visible without centring, "quick"
        // starts hidden and centred. The query strings differ, so a test can tell that an entry
        // page leads on to the right window's address.
        config_.windows = {WindowConfig{.label = "main", .title = "Main", .url = "index.html?x", .width = 400, .height = 300},
                           WindowConfig{.label = "quick",
                                        .title = "Quick",
                                        .url = "index.html?quick",
                                        .width = 900,
                                        .height = 520,
                                        .visible = false,
                                        .center = true}};
        // Two assets are known and any other path gives nullopt, which the bridge answers with
        // 404. The page carries a content policy for the bridge to extend; the script's policy is
        // empty, and no policy header is sent for it.
        config_.assets = [](std::string_view path) -> std::optional<Asset> {
            if (path == "/index.html") return Asset{std::string(PAGE), "text/html", "default-src 'self'; script-src 'self'"};
            if (path == "/app.js") return Asset{"export {}", "text/javascript", ""};
            return std::nullopt;
        };
        config_.schemes.push_back(CustomScheme{.name = "nuv-media", .handler = [this](SchemeRequest request, SchemeResponder responder) {
            {
                // The handler may be called on another thread than the one that reads the list, so
                // both sides take the mutex. The lock covers just the push and is released before
                // the answer is built.
                std::lock_guard lock(mutex_);
                // Pushed as a copy, because the method and headers of the request are still read
                // below.
                scheme_requests_.push_back(request);
            }
            SchemeResponse response;
            // HEAD comes first and leaves the body empty while announcing 5000 bytes. A bridge
            // that worked out the length from the body would send 0, and the scheme test would
            // notice.
            if (request.method == "HEAD") {
                response.headers = {{"Content-Type", "video/mp4"}, {"Content-Length", "5000"}};
            } else if (auto range = find_header(request.headers, "Range"); range && *range == "bytes=+5-+9") {
                response.status = 206;
                response.headers = {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 5-9/1000"}};
                response.body = "56789";
            } else {
                response.status = 416;
                response.headers = {{"Content-Range", "bytes */1000"}};
            }
            responder.respond(std::move(response));
        }});
        // Records without a lock, like the three callbacks after it, so a test reads these lists
        // on the main thread while no loop is running. The veto applies to CloseRequested alone;
        // focus events are just noted.
        config_.on_window_event = [this](Window& window, WindowEvent& event) {
            window_events_.emplace_back(window.label(), event.kind());
            if (event.kind() == WindowEvent::Kind::CloseRequested && veto_close_) event.prevent_close();
        };
        config_.on_exit_requested = [this](ExitRequest& request) {
            exit_requests_.push_back(request.code());
            // Tests whether a code is present, not its value: exit(0) carries the code 0 and is
            // therefore not held back, while a request with no code is.
            if (!request.code() && veto_exit_) request.prevent();
        };
        // Allows one host by prefix. The request is stored before the decision, so refused
        // navigations are recorded too.
        config_.on_navigation = [this](const NavigationRequest& request) {
            navigations_.push_back(request);
            return request.url.starts_with("https://allowed.example/");
        };
        config_.on_invoke = [this](Invocation invocation) {
            invocations_.push_back(invocation.command);
            // Each invocation is answered at once, so a request to /invoke does not wait for
            // anything beyond the loop.
            invocation.responder.resolve("null");
            return true;
        };
    }

    // Makes the shell on first use, and the calling thread becomes its main thread. A test that
    // changes config_ must do so before its first call here, since later calls return the shell
    // already made. The veto flags may change at any time, because the callbacks read them through
    // the fixture.
    HeadlessShell& shell() {
        if (!shell_) {
            auto made = HeadlessShell::create(config_);
            EXPECT_TRUE(made) << error_to_string(made.error());
            shell_ = std::move(*made);
        }
        return *shell_;
    }

    // Runs `work` on another thread while this thread runs the shell's loop.
    template <class F>
    auto while_running(F work) {
        // The packaged task keeps the result of the work, or an exception it throws, for the
        // future. An exception therefore does not escape the worker thread, the exit below is
        // still reached, and result.get() throws it again on the test thread.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        shell();  // made on this thread, the main thread
        std::thread worker([&] {
            task();
            // Ends the loop once the work is done; without it run() would not return and the join
            // would wait for good. It may come before run() has started: an exit asked for earlier
            // is still honoured.
            shell().exit(0);
        });
        shell().run();
        worker.join();
        return result.get();
    }

    // The namespace has to be written out, because the plain name would find this member and hide
    // the free function.
    Fetched fetch(Request request) { return headless::fetch(shell().port(), request); }
    // The path of `path` on the media scheme, as scheme_url gives it.
    std::string media_path(const std::string& path) {
        std::string url = shell().scheme_url("nuv-media", path);
        return url.substr(url.find('/', std::string_view("http://").size()));
    }
    std::string origin_header() { return "Origin: " + shell().app_origin(); }

    // "X-Nuv-Seal: <seal of the window>", as its own browser tab sends it (from the entry page).
    std::string seal(const std::string& label) {
        std::string entry = shell().entry_url(label);
        // The seal is the last segment of the entry address. For an unknown label the address is
        // empty, rfind gives npos, npos + 1 wraps to 0 and the seal comes out empty.
        return "X-Nuv-Seal: " + entry.substr(entry.rfind('/') + 1);
    }

    // The invoke key of a new document of the window `label`, as its page's script asks for it.
    std::string document_key(const std::string& label = "main") {
        // Works with or without a running loop, as the tests ask for keys both before and inside
        // while_running. Each call counts as a new document of the window, so it voids the key
        // given to that window before.
        auto got = fetch({.host = "ipc", .target = "/key", .headers = {origin_header(), "X-Nuv-Window: " + label, seal(label), "X-Nuv-Page: p"},
                          .method = "POST"});
        auto at = got.body.find(R"({"key":")");
        EXPECT_NE(at, std::string::npos) << got.status << " " << got.body;
        // Adding 8 to npos would wrap to 7 and cut a meaningless piece out of the answer, so a
        // missing key gives an empty string after the failure has been noted.
        if (at == std::string::npos) return {};
        // Steps over the 8 characters of {"key":" so that the cut runs from the first character of
        // the key to its closing quote.
        at += 8;
        return got.body.substr(at, got.body.find('"', at) - at);
    }

    // Read by create() on the first call of shell(). Its callbacks hold `this`, so copies of it
    // must not outlive the fixture.
    ShellConfig config_;
    std::unique_ptr<HeadlessShell> shell_;
    // Guards scheme_requests_ and nothing else.
    std::mutex mutex_;
    std::vector<SchemeRequest> scheme_requests_;
    std::vector<std::pair<std::string, WindowEvent::Kind>> window_events_;
    // One entry per exit request; nullopt stands for a request without a code.
    std::vector<std::optional<int>> exit_requests_;
    std::vector<NavigationRequest> navigations_;
    std::vector<std::string> invocations_;
    bool veto_close_ = false;
    bool veto_exit_ = false;
};

// --- windows and the loop ---

TEST_F(HeadlessShellTest, WindowsFollowTheirConfiguration) {
    HeadlessWindow* main = shell().window("main");
    HeadlessWindow* quick = shell().window("quick");
    ASSERT_TRUE(main && quick);
    EXPECT_EQ(shell().windows().size(), 2u);
    EXPECT_TRUE(*main->is_visible());
    EXPECT_TRUE(*main->is_focused());
    EXPECT_FALSE(*quick->is_visible());
    // A hidden window has its size and place already, so it need not be shown first.
    EXPECT_EQ(*quick->outer_size(), (Size{900, 520}));
    // The values fit a screen of 1920 by 1080 with the window in its middle: (1920 - 900) / 2 =
    // 510 and (1080 - 520) / 2 = 280.
    EXPECT_EQ(*quick->outer_position(), (Position{510, 280}));
    EXPECT_EQ(*main->outer_position(), (Position{0, 0}));
    // A hidden window cannot take the focus; it has to be shown first.
    EXPECT_FALSE(quick->set_focus());
    // Labels are unique: a second window with a label in use is refused.
    EXPECT_FALSE(shell().create_window(WindowConfig{.label = "main"}));
    EXPECT_EQ(shell().app_origin(), fmt::format("http://nuv.localhost:{}", shell().port()));
    const std::string url = shell().scheme_url("nuv-media", "a%20b");
    // Each scheme gets its own host name on the shell's one port, so its origin differs from the
    // application's.
    const std::string origin = fmt::format("http://nuv-media.localhost:{}/", shell().port());
    ASSERT_TRUE(url.starts_with(origin)) << url;
    // A token of the run first, which other local programs do not know.
    EXPECT_EQ(url.size(), origin.size() + 32 + 6) << url;
    EXPECT_TRUE(url.ends_with("/a%20b")) << url;
}

// Follows the focus through two windows and checks the exact order of events, where the window
// losing the focus reports before the one gaining it.
TEST_F(HeadlessShellTest, FocusMovesWithShowHideAndMinimise) {
    HeadlessWindow* main = shell().window("main");
    HeadlessWindow* quick = shell().window("quick");
    // Drops whatever was reported while the windows were made, so the list holds just what the
    // steps below cause.
    window_events_.clear();
    ASSERT_TRUE(quick->show());
    EXPECT_TRUE(*quick->is_focused());
    EXPECT_FALSE(*main->is_focused());
    // Takes the focus away from the shell altogether: "quick" reports FocusLost and no window
    // gains it, which is why the next Focused event has no loss in front of it.
    quick->user_moves_focus_away();
    ASSERT_TRUE(main->set_focus());
    ASSERT_TRUE(main->minimize());
    EXPECT_TRUE(*main->is_minimized());
    ASSERT_TRUE(main->set_focus());  // brings it back, as presenting a window does
    EXPECT_FALSE(*main->is_minimized());
    ASSERT_TRUE(main->hide());
    using K = WindowEvent::Kind;
    // Traced by step: show gives the first two events, moving away the third, set_focus the
    // fourth, minimize the fifth, the second set_focus the sixth and hide the last. No loop has
    // run by now, so the events are delivered during the calls themselves.
    std::vector<std::pair<std::string, K>> expected{{"main", K::FocusLost}, {"quick", K::Focused},   {"quick", K::FocusLost},
                                                    {"main", K::Focused},   {"main", K::FocusLost},  {"main", K::Focused},
                                                    {"main", K::FocusLost}};
    EXPECT_EQ(window_events_, expected);
}

// Goes from a refused close to the exit request that follows the last close. Both vetoes start on,
// so each stage has to be released on its own.
TEST_F(HeadlessShellTest, CloseMayBeHeldBackAndTheLastWindowAsksToExit) {
    veto_close_ = true;
    veto_exit_ = true;
    HeadlessWindow* main = shell().window("main");
    // Success means that the close was asked for, not that the window is gone: the veto keeps it
    // in the shell.
    ASSERT_TRUE(main->close());
    EXPECT_EQ(shell().window("main"), main);
    veto_close_ = false;
    // A close by the user passes through the same CloseRequested event, and with the veto lifted
    // the window now leaves the list.
    main->user_requests_close();
    EXPECT_EQ(shell().window("main"), nullptr);
    EXPECT_EQ(main->label(), "main");  // the handle stays usable until the shell ends
    // A hidden window counts as open too, so this close, not the one of "main", is the last and
    // raises the exit request.
    ASSERT_TRUE(shell().window("quick")->close());
    EXPECT_TRUE(shell().windows().empty());
    // The exit request of the last close is held back; an exit with a code is not.
    int code = while_running([] { return 0; });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(exit_requests_.size(), 2u);
    EXPECT_EQ(exit_requests_[0], std::nullopt);
    EXPECT_EQ(exit_requests_[1], 0);
}

TEST_F(HeadlessShellTest, ExitRequestsWithoutCodeMayBeHeldBack) {
    veto_exit_ = true;
    shell().request_exit();
    // Lifts the veto and asks again from within the loop. The first request must have been held
    // back by then, or the list would not hold two entries.
    shell().run_on_main_thread([this] {
        veto_exit_ = false;
        shell().request_exit();
    });
    // An exit without a code makes run() return 0.
    EXPECT_EQ(shell().run(), 0);
    EXPECT_EQ(exit_requests_, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));
    // The loop can be run again after it has ended, and a code given to exit() becomes the return
    // value of run().
    shell().exit(7);
    EXPECT_EQ(shell().run(), 7);
}

TEST_F(HeadlessShellTest, WorkRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    bool on_main = false;
    shell();  // made here: this thread is the main thread
    std::thread other([&] {
        EXPECT_FALSE(shell().is_main_thread());
        // The counter is captured by value because the work runs after this loop is over; the list
        // and the flag are captured by reference and live until the test ends.
        for (int i = 0; i < 3; ++i) shell().run_on_main_thread([&, i] { order.push_back(i); on_main = shell().is_main_thread(); });
        // Queued behind the three pieces of work. They still run, so an exit does not throw away
        // what was posted before it.
        shell().exit(0);
    });
    // Joined before run(), so the whole queue is filled when the loop starts. No two threads touch
    // `order` at once, and it needs no lock.
    other.join();
    EXPECT_EQ(shell().run(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(on_main);
}

TEST_F(HeadlessShellTest, RefusesConfigurationsItCannotServe) {
    // Each refusal starts from a fresh copy of a configuration that works, so a single changed
    // value is the reason for it.
    ShellConfig bad = config_;
    bad.invoke_key.clear();
    EXPECT_FALSE(HeadlessShell::create(bad));
    // The first two names are the hosts that the bridge uses itself, "Bad_Name" has capitals and
    // an underscore, and the last is empty. Accepting "ipc" would let a custom scheme claim the
    // address of the bridge's own calls.
    for (std::string name : {"ipc", "nuv", "Bad_Name", ""}) {
        bad = config_;
        bad.schemes[0].name = name;
        EXPECT_FALSE(HeadlessShell::create(bad)) << name;
    }
}

// --- doubles ---

TEST_F(HeadlessShellTest, ShortcutsRegisterPressAndMeetOtherPrograms) {
    std::vector<std::pair<std::string, ShortcutState>> pressed;
    // Set before shell() is first called, so the shell is made with this callback in place.
    config_.on_shortcut = [&](const Shortcut& s, ShortcutState state) { pressed.emplace_back(s.to_string(), state); };
    auto& shortcuts = shell().shortcuts();
    auto space = shell().parse_shortcut("CommandOrControl+Shift+Space");
    auto k = shell().parse_shortcut("Alt+K");
    ASSERT_TRUE(space && k);
    // Pressing a shortcut that nobody registered reaches no one, and the call says so by returning
    // false.
    EXPECT_FALSE(shortcuts.press(*space));
    ASSERT_TRUE(shortcuts.register_shortcut(*space));
    EXPECT_TRUE(shortcuts.is_registered(*space));
    // Plays another program that owns the combination, so the registration below fails with the
    // message of a real conflict.
    shortcuts.hold_elsewhere(*k);
    auto held = shortcuts.register_shortcut(*k);
    ASSERT_FALSE(held);
    // Shortcuts are printed in a normal form: "Alt+K" becomes "Alt+KeyK", and further down
    // "CommandOrControl" becomes "Control".
    EXPECT_EQ(error_to_string(held.error()), "HotKey already registered: Alt+KeyK");
    EXPECT_TRUE(shortcuts.press(*space));
    // The list is compared after the loop has run and ended, so callbacks posted to the loop are
    // counted as well. One press gives a Pressed and a Released entry.
    shell().exit(0);
    shell().run();
    EXPECT_EQ(pressed, (std::vector<std::pair<std::string, ShortcutState>>{{"Control+Shift+Space", ShortcutState::Pressed},
                                                                            {"Control+Shift+Space", ShortcutState::Released}}));
    ASSERT_TRUE(shortcuts.unregister_shortcut(*space));
    // Removing a shortcut twice is an error, not a silent success.
    EXPECT_FALSE(shortcuts.unregister_shortcut(*space));
    EXPECT_TRUE(shortcuts.registered().empty());
}

TEST_F(HeadlessShellTest, DialogsAnswerFromTheirScript) {
    auto& dialogs = shell().dialogs();
    // File answers form one queue shared by the open, folder and save dialogs, taken in the order
    // of the calls; message answers have their own queue.
    dialogs.queue_file_answer(std::vector<std::string>{"/a", "/b"});
    dialogs.queue_file_answer(Error("no portal"));
    dialogs.queue_file_answer(std::vector<std::string>{"/save/here.nuvconfig"});
    dialogs.queue_message_answer(true);
    // The blocking calls wait for an answer, so they run on the worker while the main thread keeps
    // the loop going.
    auto answers = while_running([&] {
        auto one = dialogs.open_files_blocking(FileDialogOptions{.title = "One"});  // single choice keeps the first
        auto failed = dialogs.pick_folders_blocking(FileDialogOptions{.title = "Folders", .multiple = true});
        auto saved = dialogs.save_file_blocking(FileDialogOptions{.title = "Save"});
        // The file queue is empty by now: three answers were queued and three were taken. An
        // unscripted file dialog counts as cancelled, and an unscripted message, as with "Again?"
        // below, answers no.
        auto cancelled = dialogs.save_file_blocking(FileDialogOptions{.title = "Save again"});
        bool yes = dialogs.message_blocking(MessageOptions{.title = "Sure?"});
        bool no = dialogs.message_blocking(MessageOptions{.title = "Again?"});
        return std::make_tuple(one, failed, saved, cancelled, yes, no);
    });
    auto& [one, failed, saved, cancelled, yes, no] = answers;
    EXPECT_EQ(*one, std::vector<std::string>{"/a"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no portal");
    // Two layers are unwrapped: the first says that the dialog worked, the second that a path was
    // chosen. A cancelled dialog is a success with nothing in the second layer.
    EXPECT_EQ(**saved, "/save/here.nuvconfig");
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    auto calls = dialogs.calls();
    // Four file dialogs and two messages. The one that failed and the ones without a script are
    // recorded as well.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1].kind, ScriptedDialogs::Kind::PickFolders);
    EXPECT_EQ(calls[5].message.title, "Again?");
}

TEST_F(HeadlessShellTest, ShellOperationsAskTheApplicationsPolicyFirst) {
    auto answer = while_running([&] {
        std::promise<std::string> answer;
        auto answered = answer.get_future();
        // The operation is handled on the main thread while the worker waits. The queued work
        // refers to the worker's locals, so the worker must stay until the answer has come.
        shell().run_on_main_thread([&] {
            Invocation invocation{.command = "plugin:dialog|open",
                                  .window_label = "main",
                                  .args = "{}",
                                  .responder = Responder("plugin:dialog|open",
                                                         [&](bool ok, std::string text) {
                                                             answer.set_value(ok ? "ok " + text : text);
                                                         }),
                                  .channel_sender = {}};
            // Permits window operations from "main" and nothing else, so a dialog is refused even
            // though the window is the right one.
            const ipc::OperationPolicy only_windows = [](std::string_view operation, std::string_view window) {
                return operation.starts_with("plugin:window|") && window == "main";
            };
            // True means that the command was recognised and answered, not that it was permitted;
            // the refusal travels through the responder.
            EXPECT_TRUE(ipc::handle_shell_operation(shell(), invocation, only_windows));
        });
        return answered.get();
    });
    EXPECT_EQ(answer, "Command plugin:dialog|open not allowed by ACL");
    EXPECT_TRUE(shell().dialogs().calls().empty());  // refused before any dialog opened
}

TEST_F(HeadlessShellTest, DialogOpenReadsItsOptions) {
    struct Case {
        const char* args;
        const char* refusal;  // "" when the dialog opens
    };
    // The first four cases open a dialog and the rest are refused. Between them they show that
    // unknown fields are ignored, null or missing options fall back to defaults, and the last of
    // two equal names counts. The refusals name the type found and the type expected.
    const Case cases[] = {
        {R"({"options":{"title":"Pick","defaultPath":"/data","multiple":true,"filters":[{"name":"Text","extensions":["txt","md"]}]}})", ""},
        {R"({"options":{"directory":true,"defaultPath":"","title":null,"other":1}})", ""},
        {R"({})", ""},
        {R"({"options":null,"options":{"title":"Last","filters":[{}]}})", ""},
        {R"({"options":{"title":5}})",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: integer `5`, expected a string"},
        {R"({"options":{"filters":[{"name":"x","extensions":"txt"}]}})",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"txt\", expected a sequence"},
        {R"({"options":{"multiple":"yes"}})",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
        {R"({"options":[]})",
         "invalid args `options` for command `plugin:dialog|open`: invalid type: sequence, expected struct OpenDialogOptions"},
        {"[]", "invalid args for command plugin:dialog|open"},
    };
    auto answers = while_running([&] {
        std::vector<std::string> out;
        for (const Case& c : cases) {
            // A promise can be set once, so each case gets its own. Waiting for its answer before
            // the next case starts also keeps the recorded calls in the order of the cases.
            std::promise<std::string> answer;
            auto answered = answer.get_future();
            shell().run_on_main_thread([&] {
                Invocation invocation{.command = "plugin:dialog|open",
                                      .window_label = "main",
                                      .args = c.args,
                                      .responder = Responder("plugin:dialog|open",
                                                             [&](bool ok, std::string text) {
                                                                 answer.set_value(ok ? "ok " + text : text);
                                                             }),
                                      .channel_sender = {}};
                // No policy is passed here, so what decides is the reading of the options alone.
                EXPECT_TRUE(ipc::handle_shell_operation(shell(), invocation));
            });
            out.push_back(answered.get());
        }
        return out;
    });
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // An empty refusal starts with the terminating zero and so selects "ok null": no file
        // answer is queued, each opened dialog counts as cancelled, and that is sent as null.
        EXPECT_EQ(answers[i], *cases[i].refusal ? cases[i].refusal : "ok null") << cases[i].args;
    }
    auto calls = shell().dialogs().calls();
    // Four, not nine: wrong options are refused before a dialog is recorded. Since the opening
    // cases come first, calls[i] belongs to cases[i].
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, ScriptedDialogs::Kind::OpenFiles);
    EXPECT_EQ(calls[0].file.title, "Pick");
    EXPECT_EQ(calls[0].file.default_path, "/data");
    EXPECT_TRUE(calls[0].file.multiple);
    ASSERT_EQ(calls[0].file.filters.size(), 1u);
    EXPECT_EQ(calls[0].file.filters[0].name, "Text");
    EXPECT_EQ(calls[0].file.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
    // The parent is not among the options; it comes from the window that sent the command.
    EXPECT_EQ(calls[0].file.parent_label, "main");
    EXPECT_EQ(calls[1].kind, ScriptedDialogs::Kind::PickFolders);
    EXPECT_EQ(calls[1].file.title, "");
    EXPECT_EQ(calls[1].file.default_path, std::nullopt);  // an empty path is none
    EXPECT_FALSE(calls[1].file.multiple);
    EXPECT_EQ(calls[2].kind, ScriptedDialogs::Kind::OpenFiles);
    EXPECT_TRUE(calls[2].file.filters.empty());
    EXPECT_EQ(calls[3].file.title, "Last");
    // The empty filter object is kept as a filter without extensions, not dropped.
    ASSERT_EQ(calls[3].file.filters.size(), 1u);
    EXPECT_TRUE(calls[3].file.filters[0].extensions.empty());
}

TEST_F(HeadlessShellTest, TrayDeliversActivationAndMenuChoices) {
    std::vector<std::string> seen;
    auto made = shell().create_tray(TrayConfig{.id = "main",
                                               .icon = {},
                                               .tooltip = "NUV Davo",
                                               .menu = {{"nuv-open", "Open", true}, {"nuv-off", "Off", false}},
                                               .on_menu = [&](std::string_view id) { seen.emplace_back(id); },
                                               .on_icon = [&](TrayIconEvent) { seen.emplace_back("activated"); }});
    ASSERT_TRUE(made);
    // Tray identifiers are unique, as window labels are.
    EXPECT_FALSE(shell().create_tray(TrayConfig{.id = "main"}));
    HeadlessTray* tray = shell().tray("main");
    ASSERT_TRUE(tray->choose("nuv-open"));
    // A disabled entry cannot be chosen, and neither can one that is not in the menu. Neither
    // attempt reaches on_menu, which is why `seen` ends with two entries.
    EXPECT_FALSE(tray->choose("nuv-off"));
    EXPECT_FALSE(tray->choose("nuv-none"));
    tray->activate();
    // Replaces the whole menu: one entry is left afterwards, not three.
    ASSERT_TRUE(tray->set_menu({{"nuv-quit", "Quit", true}}));
    ASSERT_TRUE(tray->set_tooltip("Other"));
    shell().exit(0);
    shell().run();
    EXPECT_EQ(seen, (std::vector<std::string>{"nuv-open", "activated"}));
    EXPECT_EQ(tray->menu().size(), 1u);
    EXPECT_EQ(tray->tooltip(), "Other");
}

TEST_F(HeadlessShellTest, ClipboardKeepsText) {
    // An empty clipboard is a successful read with no text, which differs from a failed read.
    EXPECT_EQ(*shell().clipboard().read_text(), std::nullopt);
    // Text outside ASCII has to come back byte for byte.
    ASSERT_TRUE(shell().clipboard().write_text("分享码 1234"));
    EXPECT_EQ(*shell().clipboard().read_text(), "分享码 1234");
}

// --- the bridge ---

TEST_F(HeadlessShellTest, EntryAddressNamesTheWindowAndGoesOnToItsPage) {
    std::string entry = shell().entry_url("main");
    ASSERT_TRUE(entry.starts_with(shell().app_origin() + "/.nuv-shell/window/")) << entry;
    EXPECT_EQ(shell().entry_url("nope"), "");
    // Answered although no loop is running on this thread, so serving pages does not wait for the
    // main thread.
    auto got = fetch({.host = "nuv", .target = entry.substr(entry.find("/.nuv-shell/"))});
    EXPECT_EQ(got.status, 200);
    // The entry page stores the seal and the label in the tab's window.name, which lasts when the
    // tab goes on to the application's page.
    EXPECT_NE(got.body.find(R"(window.name = "nuv-shell:)" + entry.substr(entry.rfind('/') + 1) + R"(:main")"), std::string::npos) << got.body;
    EXPECT_NE(got.body.find(shell().app_origin() + "/index.html?x"), std::string::npos) << got.body;
    // No cookie, which a browser would send to every port of the host: the tab's seal is the session.
    EXPECT_FALSE(got.has_header("Set-Cookie")) << got.headers;
    EXPECT_EQ(fetch({.host = "nuv", .target = "/.nuv-shell/window/forged"}).status, 404);
}

TEST_F(HeadlessShellTest, OnlyTopLevelDocumentsGetTheScriptAndItHoldsNoSecret) {
    struct Case {
        std::vector<std::string> headers;
        bool script;
    };
    // The request must say that it is for a top-level document. A frame, a script's own fetch and
    // a request that says nothing get the page without the script.
    std::vector<Case> cases = {
        {{"Sec-Fetch-Dest: document"}, true},
        {{"Sec-Fetch-Dest: iframe"}, false},
        {{"Sec-Fetch-Dest: empty"}, false},
        {{"X-Any: 1"}, false},
    };
    for (const auto& c : cases) {
        auto got = fetch({.host = "nuv", .target = "/index.html", .headers = c.headers});
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.find("\"key\""), std::string::npos) << c.headers.back();
        EXPECT_EQ(got.body.find(config_.invoke_key), std::string::npos) << c.headers.back();
        EXPECT_EQ(got.body.starts_with("<!doctype html><html><head><script>"), c.script);
        // Cuts from the policy header to the end of the headers. Were the header missing, find
        // would give npos and substr would throw, which fails the test.
        auto policy = got.headers.substr(got.headers.find("Content-Security-Policy: "));
        // The page's policy allows scripts from 'self' alone and would block an inline one, so the
        // hash of the added script joins the list just where the script is added.
        EXPECT_EQ(policy.find("script-src 'self' 'sha256-") != std::string::npos, c.script) << policy;
        // The bridge's calls go to another host, which default-src 'self' would block, so the
        // address is added for each copy of the page, with or without the script.
        EXPECT_NE(policy.find("connect-src 'self' http://ipc.localhost:"), std::string::npos) << policy;
    }
    // The kind of asset counts as well: a JavaScript file stays unchanged even when it is asked
    // for as a document.
    auto script = fetch({.host = "nuv", .target = "/app.js", .headers = {"Sec-Fetch-Dest: document"}});
    EXPECT_EQ(script.body, "export {}");
    EXPECT_FALSE(script.has_header("Content-Security-Policy"));
    EXPECT_EQ(fetch({.host = "nuv", .target = "/missing.js"}).status, 404);
    EXPECT_EQ(fetch({.host = "elsewhere", .target = "/index.html"}).status, 404);
}

TEST_F(HeadlessShellTest, TransportChecksComeBeforeTheBody) {
    // 300 MB announced and never sent: the answer comes at once.
    const std::string key = "X-Nuv-Key: " + document_key();
    auto lines = while_running([&] {
        std::vector<std::string> out;
        // The first two have a wrong key and a wrong origin, the last two are in order but too
        // long. 67108865 is 64 MiB plus one byte, so it sits just above a round limit.
        for (const auto& [headers, length] : std::vector<std::pair<std::string, const char*>>{
                 {origin_header() + "\r\nX-Nuv-Key: wrong", "300000000"},
                 {"Origin: http://nuv.localhost:1\r\n" + key, "300000000"},
                 {origin_header() + "\r\n" + key, "300000000"},
                 {origin_header() + "\r\n" + key, "67108865"}}) {
            // Written by hand so that a length can be announced with no body behind it. A bridge
            // that read the body first would wait here. The first 12 characters hold the version
            // and the status.
            out.push_back(status_line(shell().port(), fmt::format("POST /invoke HTTP/1.1\r\nHost: ipc.localhost:{}\r\n{}\r\n"
                                                          "X-Nuv-Window: main\r\n{}\r\nX-Nuv-Page: p1\r\nContent-Length: {}\r\n\r\n",
                                                          shell().port(), headers, seal("main"), length)).substr(0, 12));
        }
        return out;
    });
    // The first two also announce far too much and yet get 403, so origin and key are checked
    // before the length.
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.1 403", "HTTP/1.1 403", "HTTP/1.1 413", "HTTP/1.1 413"}));
    EXPECT_TRUE(invocations_.empty());
}

TEST_F(HeadlessShellTest, KeysAreGivenForTheWindowsSealAndServeOnlyTheirOwnDocument) {
    // Asking for a key: the seal of the window named, from the application origin.
    const auto ask = [&](std::vector<std::string> headers) {
        return fetch({.host = "ipc", .target = "/key", .headers = headers, .method = "POST"}).status;
    };
    // A seal belongs to one window: the one of "quick" buys no key for "main". The next two
    // requests leave the seal out or come from another port.
    EXPECT_EQ(ask({origin_header(), "X-Nuv-Window: main", seal("quick"), "X-Nuv-Page: p"}), 403);
    EXPECT_EQ(ask({origin_header(), "X-Nuv-Window: main", "X-Nuv-Page: p"}), 403);
    EXPECT_EQ(ask({"Origin: http://nuv.localhost:1", "X-Nuv-Window: main", seal("main"), "X-Nuv-Page: p"}), 403);

    const std::string main_key = document_key("main");
    const std::string quick_key = document_key("quick");
    const std::string message = R"({"id":1,"cmd":"hello","args":"{}"})";
    using Use = std::tuple<std::string, std::string, std::string, std::string>;  // key, label claimed, seal of, page
    // Sends the same message with each combination of key, claimed label, seal and page, and
    // collects the statuses. Key, label and seal must all belong to one window.
    const auto use = [&](const std::vector<Use>& uses) {
        std::vector<long> out;
        for (const auto& [key, label, sealed, page] : uses) {
            out.push_back(fetch({.host = "ipc", .target = "/invoke",
                                 .headers = {origin_header(), "X-Nuv-Key: " + key, "X-Nuv-Window: " + label, seal(sealed), "X-Nuv-Page: " + page},
                                 .method = "POST", .body = message})
                              .status);
        }
        return out;
    };
    auto statuses = while_running([&] {
        // The first two uses are consistent and get 204, each window with its own key. The last
        // one tries the configured invoke key, which does not serve as a document's key.
        auto out = use({{main_key, "main", "main", "p1"}, {quick_key, "quick", "quick", "p2"},
                        {main_key, "quick", "quick", "p2"},  // another window's key
                        {quick_key, "quick", "main", "p2"},  // another window's seal
                        {config_.invoke_key, "main", "main", "p1"}});
        // A later document of the window voids the key of the one before.
        const std::string later = document_key("main");
        // The old key worked a moment ago and now gets 403, while the new one gets 204. Asking for
        // a key thus changes the state of the window.
        auto after = use({{main_key, "main", "main", "p1"}, {later, "main", "main", "p3"}});
        out.insert(out.end(), after.begin(), after.end());
        return out;
    });
    EXPECT_EQ(statuses, (std::vector<long>{204, 204, 403, 403, 403, 403, 204}));
}

TEST_F(HeadlessShellTest, TransportRefusesOtherOriginsAndWrongKeys) {
    std::string key = "X-Nuv-Key: " + document_key();
    std::string message = R"({"id":1,"cmd":"hello","args":"{}"})";
    // The key counts in its header only, never in the message.
    std::string forged = fmt::format(R"({{"key":"{}","id":2,"cmd":"hello","args":"{{}}"}})", config_.invoke_key);
    auto statuses = while_running([&] {
        std::vector<long> out;
        auto ask = [&](Request r) { out.push_back(fetch(std::move(r)).status); };
        // The headers that a page of "main" sends, without origin and key, so each request below
        // adds or leaves out exactly these two.
        std::vector<std::string> page = {"X-Nuv-Window: main", seal("main"), "X-Nuv-Page: p1"};
        auto with = [&](std::vector<std::string> extra) {
            auto all = page;
            all.insert(all.end(), extra.begin(), extra.end());
            return all;
        };
        ask({.host = "ipc", .target = "/invoke", .headers = with({key, "Origin: http://127.0.0.1:1"}), .method = "POST", .body = message});
        ask({.host = "ipc", .target = "/invoke", .headers = with({key}), .method = "POST", .body = message});
        ask({.host = "ipc", .target = "/invoke", .headers = with({origin_header()}), .method = "POST", .body = message});
        ask({.host = "ipc", .target = "/invoke", .headers = with({origin_header(), "X-Nuv-Key: not the key"}), .method = "POST", .body = forged});
        ask({.host = "ipc", .target = "/events", .headers = with({origin_header(), "X-Nuv-Key: wrong"})});
        // A window that does not exist is refused as a known one is: nothing tells which labels exist.
        ask({.host = "ipc", .target = "/invoke", .headers = {origin_header(), key, "X-Nuv-Window: gone", seal("main"), "X-Nuv-Page: p1"},
             .method = "POST", .body = message});
        ask({.host = "ipc", .target = "/key", .headers = {origin_header(), "X-Nuv-Window: gone", seal("main"), "X-Nuv-Page: p1"},
             .method = "POST"});
        ask({.host = "ipc", .target = "/key", .headers = {origin_header(), "X-Nuv-Window: quick", "X-Nuv-Seal: wrong", "X-Nuv-Page: p1"},
             .method = "POST"});
        // The one request in order among the ten, placed late on purpose: it shows that the
        // refusals before it, the two for new keys included, did not void the key.
        ask({.host = "ipc", .target = "/invoke", .headers = with({origin_header(), key}), .method = "POST", .body = message});
        // The label and the seal of "quick" agree with each other, but the key was given to
        // "main".
        ask({.host = "ipc", .target = "/invoke", .headers = {origin_header(), key, "X-Nuv-Window: quick", seal("quick"), "X-Nuv-Page: p1"},
             .method = "POST", .body = message});
        return out;
    });
    EXPECT_EQ(statuses, (std::vector<long>{403, 403, 403, 403, 403, 403, 403, 403, 204, 403}));
    EXPECT_EQ(invocations_, std::vector<std::string>{"hello"});
}

TEST_F(HeadlessShellTest, PreflightAdmitsOnlyTheApplicationOrigin) {
    // A browser sends a preflight without the values of the extra headers, so it has to be judged
    // by its origin alone, with no key or seal.
    std::vector<std::string> preflight = {"Access-Control-Request-Method: POST", "Access-Control-Request-Headers: x-nuv-key"};
    auto mine = preflight;
    mine.push_back(origin_header());
    auto other = preflight;
    other.push_back("Origin: http://127.0.0.1:9");
    auto ok = fetch({.host = "ipc", .target = "/invoke", .headers = mine, .method = "OPTIONS"});
    EXPECT_EQ(ok.status, 204);
    EXPECT_TRUE(ok.has_header("Access-Control-Allow-Origin: " + shell().app_origin())) << ok.headers;
    EXPECT_TRUE(ok.has_header("X-Nuv-Key")) << ok.headers;
    auto refused = fetch({.host = "ipc", .target = "/invoke", .headers = other, .method = "OPTIONS"});
    EXPECT_EQ(refused.status, 403);
    // Without this header the browser holds the real request back, so a foreign page does not get
    // to send it.
    EXPECT_FALSE(refused.has_header("Access-Control-Allow-Origin"));
}

TEST_F(HeadlessShellTest, NavigationIsTheApplicationsDecisionAndNewWindowsNeverOpen) {
    std::vector<std::string> headers = {origin_header(), "X-Nuv-Key: " + document_key(), "X-Nuv-Window: main", seal("main"), "X-Nuv-Page: p"};
    auto answers = while_running([&] {
        std::vector<std::string> out;
        // In order: an allowed address, a refused one, an allowed one in a new window, and one
        // without newWindow, which counts as false. The last three lack the url, have a wrong type
        // or are not an object, and get 400.
        for (std::string body : {R"({"url":"https://allowed.example/a","newWindow":false})",
                                 R"({"url":"https://other.example/","newWindow":false})",
                                 R"({"url":"https://allowed.example/b","newWindow":true})", R"({"url":"https://allowed.example/c"})",
                                 R"({"nope":1})", R"({"url":"https://allowed.example/d","newWindow":"no"})", R"(["https://allowed.example/e"])"}) {
            auto got = fetch({.host = "ipc", .target = "/navigation", .headers = headers, .method = "POST", .body = body});
            out.push_back(got.status == 200 ? got.body : std::to_string(got.status));
        }
        return out;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"allowed":true})", R"({"allowed":false})", R"({"allowed":false})",
                                                 R"({"allowed":true})", "400", "400", "400"}));
    // Four of the seven reach the application; malformed messages are turned away before it is
    // asked.
    ASSERT_EQ(navigations_.size(), 4u);
    EXPECT_EQ(navigations_[0].window_label, "main");
    EXPECT_TRUE(navigations_[0].main_frame);
    // The application was asked about the new window and its rule said yes, yet the answer was
    // false: its consent does not open new windows.
    EXPECT_TRUE(navigations_[2].new_window);
}

TEST_F(HeadlessShellTest, SchemeRequestsAndAnswersPassUnchanged) {
    auto got = while_running([&] {
        // A braced list is evaluated from left to right, so the requests go out one after another
        // and the recorded ones can be matched by index.
        return std::vector<Fetched>{
            fetch({.host = "nuv-media", .target = media_path("clip%201?t=2"), .headers = {"Range: bytes=+5-+9", origin_header()}}),
            fetch({.host = "nuv-media", .target = media_path("clip"), .headers = {"Range: items=0-1"}}),
            fetch({.host = "nuv-media", .target = media_path("clip"), .method = "HEAD"}),
            fetch({.host = "nuv-media", .target = "/clip"}),
        };
    });
    EXPECT_EQ(got[0].status, 206);
    EXPECT_EQ(got[0].body, "56789");
    EXPECT_TRUE(got[0].has_header("Content-Range: bytes 5-9/1000"));
    // Sent because the first request named its origin; the second did not, and its answer leaves
    // the header out.
    EXPECT_TRUE(got[0].has_header("Access-Control-Allow-Origin: " + shell().app_origin())) << got[0].headers;
    EXPECT_EQ(got[1].status, 416);
    EXPECT_TRUE(got[1].has_header("Content-Range: bytes */1000"));
    EXPECT_FALSE(got[1].has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(got[2].status, 200);
    EXPECT_TRUE(got[2].has_header("Content-Length: 5000")) << got[2].headers;
    EXPECT_EQ(got[3].status, 404);  // without the run's token, as another local program would ask
    std::lock_guard lock(mutex_);
    // Four were sent and three arrived: the one without the token is answered before the handler
    // is called.
    ASSERT_EQ(scheme_requests_.size(), 3u);
    EXPECT_EQ(scheme_requests_[0].method, "GET");
    // The handler sees neither the token nor the query in the path, and "%20" stays encoded. The
    // full address below keeps the query but hides the token too.
    EXPECT_EQ(scheme_requests_[0].path, "/clip%201");
    EXPECT_EQ(scheme_requests_[0].uri, fmt::format("http://nuv-media.localhost:{}/clip%201?t=2", shell().port()));
    // Header names are looked up without regard to case: the request was sent with "Range".
    EXPECT_EQ(find_header(scheme_requests_[0].headers, "range"), "bytes=+5-+9");
    EXPECT_EQ(scheme_requests_[2].method, "HEAD");
}

TEST_F(HeadlessShellTest, EmitRefusesPayloadsThatAreNotJson) {
    // No page is connected, as the last line confirms, so success means that the payload was
    // accepted, not that anyone received it.
    EXPECT_TRUE(shell().emit("data-changed", "null"));
    // The payload is JSON text, so a plain string has to carry its own quotes.
    EXPECT_TRUE(shell().emit_to("main", "app-error", R"("无法连接")"));
    EXPECT_FALSE(shell().emit("data-changed", "{oops"));
    EXPECT_EQ(shell().connected_pages("main"), 0u);
}

}  // namespace
}  // namespace nuv::shell::headless
