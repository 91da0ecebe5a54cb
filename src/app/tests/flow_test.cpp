// The application's flows on the headless shell with the stand-in service.

#include "src/app/tests/harness.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "nuv_test_paths.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/app/appearance.hpp"
#include "src/media_preview/media.hpp"
#include "src/app/tray.hpp"

namespace nuv::app::testing {
namespace {

json::Value parse(const std::string& text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    return v ? *v : json::Value("unparsable: " + text);
}

// Judged by the endpoint file alone: it is there while the service serves, and its absence after
// run shows that the service ended together with the application.
bool service_running(const Harness& h) { return fs::exists(h.data / client::ENDPOINT_FILE); }

// 999 stands for a refused command and 998 for an answer that is not an array. No test expects
// either number, so a failure can't pass for an empty library (0), and inside eventually it only
// means "not yet".
std::size_t root_count(Harness& h) {
    auto a = h.invoke("list_roots");
    if (!a.ok) return 999;
    auto v = parse(a.text);
    return v.is_array() ? v.as_array().size() : 998;
}

// The whole life of a first start: the default folder is added without being asked for, commands
// answer, and the quit takes the service down too.
TEST(Flow, FreshDataDirectoryStartsTheServiceAddsTheDocumentsFolderAndQuitsWithIt) {
    Folder root("fresh");
    Harness h(root.path());
    // A failed ASSERT inside this lambda leaves the lambda only, not the test: the checks after
    // run are still carried out, so one early failure can bring later ones with it.
    const int code = h.run([](Harness& h) {
        const fs::path folder = h.documents / "nuv-davo";
        // The folder is added while the application already runs, so its arrival has to be
        // awaited. The checks below lean on it: element 0 of the listing exists only because the
        // count has reached 1.
        ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
        EXPECT_TRUE(fs::is_directory(folder / "clippings"));
        auto roots = parse(h.invoke("list_roots").text);
        EXPECT_EQ(roots.as_array()[0].find("path")->as_string(), folder.string());
        EXPECT_TRUE(service_running(h));
        // A command of each kind: a task forwarded to the service, one inside the dispatcher, one inline.
        auto settings = h.invoke("get_settings");
        ASSERT_TRUE(settings.ok) << settings.text;
        EXPECT_NE(parse(settings.text).find("language"), nullptr);
        auto quick = h.invoke("get_quick_search");
        EXPECT_EQ(quick.text, R"({"preferences":{"enabled":true,"shortcut":"CommandOrControl+Shift+Space"},"error":null})");
        EXPECT_EQ(h.invoke("list_sites").text, "[]");
        // The third argument names the window the command comes from. The same command that just
        // answered the main window with an empty list is refused for the quick-search window, and
        // the refusal arrives as the answer's text.
        EXPECT_EQ(h.invoke("list_sites", "{}", "quick-search").text, "无权访问网站记录");
        // The share history's first clean-up, at start, works in the data directory (its lock file is there),
        // not in a folder that was not known yet.
        EXPECT_TRUE(h.eventually([&] { return fs::exists(h.data / "share-history.lock"); }, 10s));
        auto quit = h.invoke("quit_application");
        (void)quit;  // its answer may not arrive before the loop ends
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(service_running(h));
}

// The default folder belongs to the first start only: once the user has removed it, a later start
// on the same data must leave the library empty.
TEST(Flow, ExistingDataDirectoryAddsNoFolderAgain) {
    Folder root("existing");
    {
        // The inner block destroys the first harness before the second one is built on the same
        // path, so the two never share the data directory at the same time.
        Harness first(root.path());
        first.run([](Harness& h) {
            ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
            ASSERT_TRUE(h.invoke("remove_root", R"({"path":")" + (h.documents / "nuv-davo").string() + R"("})").ok);
            h.invoke("quit_application");
        });
    }
    Harness second(root.path());
    second.run([](Harness& h) {
        // Shows that the service of the second run answers before the roots are counted; the 0
        // below is then a real empty list, since a failed listing would have given 998 or 999.
        ASSERT_TRUE(h.invoke("get_settings").ok);
        EXPECT_EQ(root_count(h), 0u);
        h.invoke("quit_application");
    });
    EXPECT_EQ(second.exit_code, 0);
}

// A file named with bytes that are not UTF-8 reaches the page shown with U+FFFD, and the file is read by that
// shown name; both ends keep serving.
TEST(Flow, NamesThatAreNotUtf8ReachThePageShown) {
    Folder root("not-utf8");
    Harness h(root.path());
    const int code = h.run([](Harness& h) {
        const fs::path folder = h.documents / "nuv-davo";
        ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is listed. The byte 0xFF can't occur in UTF-8, which makes the name invalid
        // from its first byte.
        std::ofstream(folder / "\xff-named.md") << "odd name\n";
        auto listed = h.invoke("list_entries", R"({"path":")" + folder.string() + R"("})");
        ASSERT_TRUE(listed.ok) << listed.text;
        // EF BF BD is U+FFFD in UTF-8: the one bad byte has become one replacement character, and
        // the rest of the name is unchanged.
        EXPECT_NE(listed.text.find("\"\xef\xbf\xbd-named.md\""), std::string::npos) << listed.text;
        // No file on disk bears this name, as the real one starts with 0xFF. The read succeeds
        // only if the shown name is led back to the entry it was made from.
        auto read = h.invoke("preview_document", R"({"path":")" + (folder / "\xef\xbf\xbd-named.md").string() + R"("})");
        ASSERT_TRUE(read.ok) << read.text;
        const auto text = parse(read.text);  // the preview is the file's text
        ASSERT_TRUE(text.is_string()) << read.text;
        EXPECT_EQ(text.as_string(), "odd name\n");
        // One more round trip after the odd name went through, to show that neither the
        // application nor the service stopped over it.
        EXPECT_EQ(root_count(h), 1u);
        h.invoke("quit_application");
    });
    EXPECT_EQ(code, 0);
}

// The scenario lets the service's "serve" end at once with code 3. Commands that need it must then
// fail with a text to show, and the default folder must not be created, while the rest of the
// application goes on.
TEST(Flow, ServiceThatCannotStartLeavesTheApplicationUsable) {
    Folder root("down");
    Harness h(root.path(), R"({"exit": {"serve": {"code": 3, "stderr": "no"}}})");
    const int code = h.run([](Harness& h) {
        auto settings = h.invoke("get_settings");
        EXPECT_FALSE(settings.ok);
        EXPECT_FALSE(settings.text.empty());
        EXPECT_FALSE(fs::exists(h.documents / "nuv-davo"));
        EXPECT_FALSE(h.saw("app-error"));
        // Commands that need no service still answer; quitting with no service running exits at once.
        EXPECT_TRUE(h.invoke("get_quick_search").ok);
        h.invoke("quit_application");
    });
    EXPECT_EQ(code, 0);
}

TEST(Flow, IncompatibleServiceIsRefused) {
    Folder root("incompatible");
    Harness h(root.path(), R"({"welcome": {"protocol_version": 1}, "build_info": {"protocol_version": 1}})");
    h.run([](Harness& h) {
        auto settings = h.invoke("get_settings");
        EXPECT_FALSE(settings.ok);
        EXPECT_NE(settings.text.find("NUV"), std::string::npos) << settings.text;
    });
}

// Refusals are part of what the page shows, so their texts are compared and not just the failure.
// The cases cover missing and mistyped arguments, values out of range, and values of the right
// type that the command itself turns down.
TEST(Flow, DispatcherRefusals) {
    Folder root("refusals");
    Harness h(root.path());
    h.run([](Harness& h) {
        struct Case {
            const char* command;
            const char* args;
            std::string expected;
        };
        const Case cases[] = {
            {"add_root", R"({"options":{}})",
             "invalid args `path` for command `add_root`: command add_root missing required key path"},
            {"set_conversion_workers", R"({"workers":-1})", "invalid args `workers` for command `set_conversion_workers`"},
            {"open_full_disk_access", R"({"x":1})", "Apple Notes 导入仅支持 macOS"},
            {"export_config", R"({"password":"","gallery":"yes","discover":false,"discoverFirst":false})",
             "invalid args `gallery` for command `export_config`"},
            {"open_about_link", R"({"target":"Project"})", "未知的关于页面链接"},
            {"open_external_link", R"({"url":"ftp://example.com/x"})", "不支持的外部链接"},
            {"channel_folder", R"({"channel":"abcdefghijkl","folder":"x"})", "网站无效"},
            {"channel_folder", R"({"channel":"ABCDEFGHIJKL","folder":"a/b"})", "无效订阅目录"},
            // The proxy test is checked here and then sent to the service, which this stand-in declines.
            {"test_proxy_connection", R"({"proxy":"socks5://x"})",
             "invalid args `proxy` for command `test_proxy_connection`"},
            {"test_proxy_connection", R"({"proxy":{"url":"http://127.0.0.1:9"}})", "本地服务替身不提供此功能"},
            {"save_quick_search", R"({"preferences":{"enabled":false,"shortcut":"Ctrl++K"}})",
             "快捷键格式不正确：Found empty token while parsing hotkey: Ctrl++K"},
        };
        for (const Case& c : cases) {
            auto a = h.invoke(c.command, c.args);
            EXPECT_FALSE(a.ok) << c.command;
            // Only the beginning is compared: the answer is cut to the length of the expected
            // text. An entry may therefore stop after the command's name, as the one for workers
            // does, and leave the parser's own wording open.
            EXPECT_EQ(a.text.substr(0, c.expected.size()), c.expected) << c.command << ": " << a.text;
        }
        // A name is matched exactly: with a trailing space "list_sites" is no command at all. That
        // is reported through handled, apart from ok, which tells of a command that ran and
        // failed.
        EXPECT_FALSE(h.invoke("list_sites ").handled);
        EXPECT_FALSE(h.invoke("get_access").handled);
        // An optional argument sent as null is absent; a signed integer takes -1.
        auto entries = h.invoke("list_entries", R"({"path":")" + h.documents.string() + R"(","folderTimes":null})");
        // Just the argument check is of interest here. The command may still fail for another
        // reason, so the text is searched for "invalid args" and ok is left alone.
        EXPECT_EQ(entries.text.find("invalid args"), std::string::npos) << entries.text;
        auto log = h.invoke("get_index_history_log", R"({"id":-1})");
        EXPECT_EQ(log.text.find("invalid args"), std::string::npos) << log.text;
        EXPECT_TRUE(h.invoke("open_about_link", R"({"target":"project"})").ok);
        // The list of opened links is shared between threads and guarded by this mutex. It is
        // locked after the last invoke, so no command is waited for while the lock is held.
        std::lock_guard lock(h.mutex);
        // Exactly one entry: the "ftp" link and the target "Project" from the table were refused
        // without anything being opened. Targets are case-sensitive, since "project" was accepted.
        ASSERT_EQ(h.opened.size(), 1u);
        EXPECT_TRUE(h.opened[0].starts_with("https://"));
    });
}

// Mail links, from a document or the reader, reach the mail client with only their addresses, subject and
// body: a header field such as "attach" (a path of the user's files) never does.
TEST(Flow, MailLinksReachTheMailClientWithOnlyTheirAddressesSubjectAndBody) {
    Folder root("mail");
    Harness h(root.path());
    h.run([](Harness& h) {
        // Each pair is the link as written and the link handed over. Field names are compared
        // after decoding and without regard to case: "%61ttach" is attach and goes, "%73ubject" is
        // subject and stays as it was spelled. Of the address fields to and cc are kept and bcc is
        // dropped; empty fields, a body without "=" and the part after "#" go too. Raw bytes are
        // escaped, so a space becomes %20 and é becomes %C3%A9.
        const std::pair<const char*, const char*> cases[] = {
            {"mailto:someone@example.org", "mailto:someone@example.org"},
            {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c"},
            {"MAILTO:a@b.c?Attach=%2Fetc%2Fpasswd&subject=Hi", "mailto:a@b.c?subject=Hi"},
            {"mailto:a@b.c?%61ttach=/etc/passwd&%73ubject=x", "mailto:a@b.c?%73ubject=x"},
            {"mailto:?to=a@b.c&cc=d@e.f&bcc=g@h.i&body=x%26attach%3Dy&attachment=z", "mailto:?to=a@b.c&cc=d@e.f&body=x%26attach%3Dy"},
            {"mailto:a@b.c?subject=x&&body&body=y#attach=z", "mailto:a@b.c?subject=x&body=y"},
            {"mailto:a@b.c?subject=two words\x01\xC3\xA9", "mailto:a@b.c?subject=two%20words%01%C3%A9"},
            {"mailto:a@b.c?in-reply-to=%3Cx%3E&x-mailer=evil", "mailto:a@b.c"},
        };
        for (const auto& [url, handed] : cases) {
            std::string args = R"({"url":)";
            // Appends the link as a quoted JSON string. Plain concatenation would not do, because
            // one of the links holds the control character 0x01, which JSON allows only in escaped
            // form.
            json::write_string(args, url);
            auto opened = h.invoke("open_external_link", args + "}");
            EXPECT_TRUE(opened.ok) << url << ": " << opened.text;
        }
        std::lock_guard lock(h.mutex);
        // The sizes must agree before the loop, which indexes both lists together: every link
        // leads to exactly one hand-over, in the order of the calls.
        ASSERT_EQ(h.opened.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(h.opened[i], cases[i].second) << cases[i].first;
    });
}

// A quit from the tray or the loop is only a question to the page; the application ends when the
// page answers with quit_application. Until then windows can be closed, hidden and shown again.
TEST(Flow, QuitPathsGoThroughQuitRequested) {
    Folder root("quit");
    Harness h(root.path());
    const int code = h.run([](Harness& h) {
        // The tray's quit entry and an exit request of the loop ask the page; nothing ends yet.
        ASSERT_TRUE(h.on_main([&] { return static_cast<bool>(h.shell->tray(TRAY_ID)->choose("nuv-quit")); }));
        ASSERT_TRUE(h.eventually([&] { return h.saw("quit-requested"); }));
        h.on_main([&] { h.shell->request_exit(); });
        // The first event already satisfies saw, so the second request can only be told by the
        // number of events. This is also why the first one is awaited before the second is made.
        ASSERT_TRUE(h.eventually([&] { return h.event_names().size() >= 2; }));
        // Closing the main window hides it; the tray shows it again.
        h.on_main([&] { h.shell->window("main")->user_requests_close(); });
        EXPECT_FALSE(h.on_main([&] { return *h.shell->window("main")->is_visible(); }));
        h.on_main([&] { h.shell->tray(TRAY_ID)->activate(); });
        EXPECT_TRUE(h.eventually([&] { return h.on_main([&] { return *h.shell->window("main")->is_visible(); }); }));
        EXPECT_EQ(h.on_main([&] { return h.shell->tray(TRAY_ID)->menu()[1].label; }), "打开 NUV Davo");
        // A second start brings the hidden main window forward.
        h.on_main([&] { (void)h.shell->window("main")->hide(); });
        h.on_main([&] { on_second_instance(*h.app); });
        EXPECT_TRUE(h.on_main([&] { return *h.shell->window("main")->is_visible(); }));
        // After all the requests above the service must still answer, which shows that none of
        // them had begun to take the application down.
        ASSERT_TRUE(h.invoke("get_settings").ok);
        h.invoke("quit_application");
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(service_running(h));
}

TEST(Flow, ClosingTheMainWindowGoesToTheTrayOnlyWhereATrayIsSeen) {
    Folder root("close");
    Harness h(root.path());
    const int code = h.run([](Harness& h) {
        ASSERT_TRUE(h.invoke("get_settings").ok);
        // Counts instead of asking saw, because the test has to tell "no request yet" from
        // "exactly one" and later make sure that another window's close adds none.
        auto count = [&](const std::string& event) {
            auto names = h.event_names();
            return std::count(names.begin(), names.end(), event);
        };
        // With a tray: the window hides, and the first time only a notification says where it went.
        h.on_main([&] { h.shell->window("main")->user_requests_close(); });
        EXPECT_FALSE(h.on_main([&] { return *h.shell->window("main")->is_visible(); }));
        // The window is shown again so that the second close is a real one. The list read after it
        // must still hold a single notification, which is how "the first time only" is checked.
        h.on_main([&] { (void)show_main_window(*h.app); });
        h.on_main([&] { h.shell->window("main")->user_requests_close(); });
        EXPECT_FALSE(h.on_main([&] { return *h.shell->window("main")->is_visible(); }));
        const auto notified = h.shell->notifications();
        ASSERT_EQ(notified.size(), 1u);
        EXPECT_EQ(notified[0].first, "NUV Davo");
        EXPECT_EQ(notified[0].second, "NUV Davo 仍在托盘中运行，可从托盘图标的菜单重新打开窗口。");
        EXPECT_EQ(count("quit-requested"), 0);
        // Without a tray host the close is a quit request, which the page answers (here: by quitting).
        h.on_main([&] { (void)show_main_window(*h.app); });
        // Plays a desktop where the tray icon exists but nothing displays it. Hiding the window
        // there would leave the user no way back to it, so the close has to take the quit path.
        h.on_main([&] { h.shell->tray(TRAY_ID)->set_shown(false); });
        h.on_main([&] { h.shell->window("main")->user_requests_close(); });
        ASSERT_TRUE(h.eventually([&] { return count("quit-requested") == 1; }));
        EXPECT_TRUE(h.on_main([&] { return *h.shell->window("main")->is_visible(); }));
        // The quick-search window still only hides.
        h.on_main([&] { h.shell->window("quick-search")->user_requests_close(); });
        EXPECT_EQ(count("quit-requested"), 1);
        ASSERT_TRUE(service_running(h));
        h.exited_by_app = true;
        h.invoke("quit_application");
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(service_running(h));
}

// The notice's Chinese text is itself the key under which the dictionaries keep its translations,
// so changing a word of it in one place makes the lookup below fail for every language. A language
// without an entry gets the key back.
TEST(Flow, TheTrayNoticeIsTheInterfacesOwnTextInEveryLanguage) {
    // The native table and the dictionaries carry the same translations.
    const std::string key(hidden_to_tray_notice("zh-CN"));
    for (const char* language : {"en", "es", "ja", "ko", "zh-TW"}) {
        std::ifstream in(fs::path(NUV_SOURCE_DIR) / "web/src/lib/i18n/dictionaries" / (std::string(language) + ".json"));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        auto dictionary = json::parse(text);
        ASSERT_TRUE(dictionary) << language;
        const json::Value* entry = dictionary->find(key);
        ASSERT_NE(entry, nullptr) << language;
        EXPECT_EQ(entry->as_string(), hidden_to_tray_notice(language)) << language;
    }
    EXPECT_EQ(hidden_to_tray_notice("xx"), key);
}

TEST(Flow, SessionEndQuitsWhenThePageNeverAnswers) {
    Folder root("logout");
    Harness h(root.path());
    QuitLimits limits;
    // Shortened so that the test needn't sit out the normal limit. The page in this run never
    // reacts to the request, and after these 300 ms the application has to quit by itself.
    limits.session_end = 300ms;
    const int code = h.run(
        [](Harness& h) {
            ASSERT_TRUE(h.invoke("get_settings").ok);
            ASSERT_TRUE(service_running(h));
            h.exited_by_app = true;
            h.on_main([&] { session_ending(*h.app); });
        },
        limits);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(service_running(h));
    // The page was asked first even though it stayed silent: the limit is a fallback behind the
    // question and doesn't replace it.
    EXPECT_TRUE(h.saw("quit-requested"));
}

TEST(Flow, UnansweredQuitRequestFallsBackButAnAnsweringPageKeepsControl) {
    Folder root("fallback");
    Harness h(root.path());
    QuitLimits limits;
    limits.page_answer = 300ms;
    const int code = h.run(
        [](Harness& h) {
            // The page answers (it calls a command) and so decides itself: no quit by the fallback.
            h.on_main([&] { request_quit(*h.app); });
            EXPECT_TRUE(h.invoke("get_quick_search").ok);
            // Twice the limit of 300 ms, so a fallback that ignored the page's answer would have
            // fired by now. The command after it shows that the application is still running.
            std::this_thread::sleep_for(600ms);
            EXPECT_TRUE(h.invoke("get_quick_search").ok);
            // A broken page never answers: the application quits by itself.
            h.exited_by_app = true;
            // Nothing is invoked after this request, since any command would count as the page's
            // answer and stop the fallback. The loop must end without help.
            h.on_main([&] { request_quit(*h.app); });
        },
        limits);
    EXPECT_EQ(code, 0);
}

TEST(Flow, QuickSearchTogglesRestoresFocusAndHandsOverTheChosenResult) {
    Folder root("quick");
    Harness h(root.path());
    // The window that had the focus before quick search appears. The application has to remember
    // this handle on showing and hand it back on hiding, which the restored list records.
    h.screen.foreground = 4242;
    h.run([](Harness& h) {
        ASSERT_TRUE(h.invoke("show_quick_search").ok);
        auto* qs = h.shell->window("quick-search");
        EXPECT_TRUE(h.on_main([&] { return *qs->is_visible() && *qs->is_focused(); }));
        EXPECT_EQ(h.on_main([&] { return *qs->outer_position(); }), (shell::Position{510, 173}));
        EXPECT_TRUE(h.saw("quick-search-shown"));
        // The second toggle hides it and gives the focus back.
        ASSERT_TRUE(h.invoke("show_quick_search").ok);
        EXPECT_FALSE(h.on_main([&] { return *qs->is_visible(); }));
        // The list grows by one for each time the focus is given back. It stays at one entry
        // through the rest of the test, as losing the focus to a click and opening a result must
        // not pull it away again.
        EXPECT_EQ(h.screen.restored, std::vector<platform::ForeignWindow>{4242});
        EXPECT_TRUE(h.saw("quick-search-hidden", "quick-search"));

        // Clicking into another program hides it without moving the focus back.
        ASSERT_TRUE(h.invoke("show_quick_search").ok);
        h.on_main([&] { qs->user_moves_focus_away(); });
        EXPECT_FALSE(h.on_main([&] { return *qs->is_visible(); }));
        EXPECT_EQ(h.screen.restored.size(), 1u);

        ASSERT_TRUE(h.invoke("show_quick_search").ok);
        auto open = h.invoke("open_quick_search_result", R"({"request":{"query":"q","candidate":null}})", "quick-search");
        ASSERT_TRUE(open.ok) << open.text;
        EXPECT_FALSE(h.on_main([&] { return *qs->is_visible(); }));
        EXPECT_EQ(h.screen.restored.size(), 1u);  // opening a result does not give the focus back
        EXPECT_TRUE(h.saw("quick-search-open", "main"));
        // The request left out "deep", and it comes back filled in as false. Taking it also
        // empties the slot, so the second call answers null and the same result can't be opened
        // twice.
        EXPECT_EQ(h.invoke("take_quick_search_request").text, R"({"query":"q","candidate":null,"deep":false})");
        EXPECT_EQ(h.invoke("take_quick_search_request").text, "null");
        EXPECT_TRUE(h.invoke("quick_search_main_ready").ok);

        // Saving: disabled with another combination writes the file and releases the old one.
        auto saved = h.invoke("save_quick_search", R"({"preferences":{"enabled":false,"shortcut":"Ctrl+\\"}})");
        ASSERT_TRUE(saved.ok) << saved.text;
        std::ifstream in(h.data / "quick-search.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The shortcut is Ctrl and a single backslash, which JSON writes as two. The comparison
        // covers the whole file: two spaces of indentation and no line end after the brace.
        EXPECT_EQ(text, "{\n  \"enabled\": false,\n  \"shortcut\": \"Ctrl+\\\\\"\n}");
        EXPECT_TRUE(h.on_main([&] { return h.shell->shortcuts().registered().empty(); }));
    });
}

TEST(Flow, CorruptQuickSearchFileFallsBackToTheDefaultsAndIsReported) {
    Folder root("corrupt");
    Harness h(root.path());
    {
        // Written before run, so the application meets it at its start. The text breaks off within
        // "true" and can't be parsed.
        std::ofstream(h.data / "quick-search.json") << "{\"enabled\": tru";
    }
    h.run([](Harness& h) {
        auto v = parse(h.invoke("get_quick_search").text);
        EXPECT_TRUE(v.find("preferences")->find("enabled")->as_bool());
        ASSERT_TRUE(v.find("error")->is_string());
        EXPECT_NE(v.find("error")->as_string().find("快捷搜索设置无效"), std::string::npos);
        // The defaults are put to use and not merely reported: their one shortcut is registered
        // although the file gave an error.
        EXPECT_EQ(h.on_main([&] { return h.shell->shortcuts().registered().size(); }), 1u);
    });
}

TEST(Flow, MediaFileIsStreamedInRanges) {
    Folder root("media");
    Harness h(root.path());
    // The extension is in capitals on purpose: the answer must still be "audio/mpeg", so the type
    // is found without regard to case.
    const fs::path song = h.documents / "nuv-davo" / "song.MP3";
    {
        fs::create_directories(song.parent_path());
        std::ofstream out(song, std::ios::binary);
        // A byte's value follows from its offset, so a range that starts at the wrong place shows.
        // The pattern repeats after 251 bytes, which doesn't divide a block of a power of two, so
        // a shift by such a block is noticed as well.
        for (int i = 0; i < 3000000; ++i) out.put(static_cast<char>(i % 251));
    }
    h.run([&](Harness& h) {
        // The song lies in the default folder, and paths outside the added folders are refused, so
        // opening it has to wait until that folder is in the library.
        ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
        auto open = h.invoke("open_media_preview", R"({"path":")" + song.string() + R"(","id":"p1"})");
        ASSERT_TRUE(open.ok) << open.text;
        // A path outside the knowledge base is refused by the service, and nothing is registered.
        auto outside = h.invoke("open_media_preview", R"({"path":")" + (h.home / "x.mp3").string() + R"(","id":"p2"})");
        EXPECT_FALSE(outside.ok);
        EXPECT_NE(outside.text.find("路径不在已添加的文件夹内"), std::string::npos) << outside.text;
        auto fetch = [&](std::string range) {
            // The answer may come after the request call has returned, so the promise is shared
            // with the responder, which keeps it alive. Waiting on the future turns the exchange
            // into a plain call.
            auto p = std::make_shared<std::promise<shell::SchemeResponse>>();
            shell::SchemeRequest request{"GET", "", "/p1", {}, "main"};
            if (!range.empty()) request.headers.emplace_back("range", range);
            media_preview::media_scheme_request(*h.app, request,
                                 shell::SchemeResponder([p](shell::SchemeResponse r) { p->set_value(std::move(r)); }));
            return p->get_future().get();
        };
        auto whole = fetch("");
        // A request without a range is answered in part as well: at most 2097152 bytes (2 MiB) are
        // sent at once, here 0 to 2097151 of 3000000, and the player asks for the rest.
        EXPECT_EQ(whole.status, 206);
        EXPECT_EQ(*shell::find_header(whole.headers, "Content-Range"), "bytes 0-2097151/3000000");
        EXPECT_EQ(whole.body.size(), 2097152u);
        auto tail = fetch("bytes=2999990-");
        EXPECT_EQ(tail.status, 206);
        EXPECT_EQ(*shell::find_header(tail.headers, "Content-Type"), "audio/mpeg");
        ASSERT_EQ(tail.body.size(), 10u);
        // An open range runs to the end of the file: 3000000 - 2999990 = 10 bytes. The first of
        // them is 2999990 % 251 = 38.
        EXPECT_EQ(static_cast<unsigned char>(tail.body[0]), 2999990 % 251);
        ASSERT_TRUE(h.invoke("close_media_preview", R"({"id":"p1"})").ok);
        EXPECT_EQ(fetch("bytes=0-1").status, 404);
    });
}

TEST(Flow, TrayFollowsTheInterfaceLanguageSavedInTheSettings) {
    Folder root("tray-language");
    Harness h(root.path());
    h.run([](Harness& h) {
        ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
        auto open_label = [&] { return h.on_main([&] { return h.shell->tray(TRAY_ID)->menu()[1].label; }); };
        EXPECT_EQ(open_label(), "打开 NUV Davo");
        for (const auto& [language, label] : {std::pair{"en", "Open NUV Davo"}, std::pair{"ja", "NUV Davo を開く"}}) {
            auto settings = parse(h.invoke("get_settings").text);
            ASSERT_TRUE(settings.is_object());
            // The settings are read, changed in one member and sent back whole, so all the others
            // keep the values the service gave. They are read afresh in each round, which makes
            // the second save build on the first.
            for (auto& member : settings.as_object())
                if (member.key == "language") member.value = json::Value(language);
            json::Object args;
            args.push_back({"settings", std::move(settings)});
            args.push_back({"answerKey", json::Value("")});  // empty: no new key
            args.push_back({"qipKey", json::Value("")});
            args.push_back({"mcpCredentials", json::Value(json::Object{})});
            auto saved = h.invoke("save_settings", json::to_text(json::Value(std::move(args))));
            ASSERT_TRUE(saved.ok) << saved.text;
            // The service says the settings changed; the event bridge reads the language and relabels the tray.
            EXPECT_TRUE(h.eventually([&] { return open_label() == label; })) << language << ": " << open_label();
        }
    });
}

TEST(Flow, TheWindowsTakeTheStoredThemesBackgroundBeforeTheirPagePaints) {
    Folder root("theme");
    {
        Harness h(root.path());
        h.run([](Harness& h) {
            // A new data directory: the settings' default, the light theme.
            EXPECT_EQ(h.on_main([&] { return h.shell->window("main")->background(); }), LIGHT_BACKGROUND);
            auto settings = parse(h.invoke("get_settings").text);
            ASSERT_TRUE(settings.is_object());
            for (auto& member : settings.as_object())
                if (member.key == "theme") member.value = json::Value("dark");
            json::Object args;
            args.push_back({"settings", std::move(settings)});
            args.push_back({"answerKey", json::Value("")});
            args.push_back({"qipKey", json::Value("")});
            args.push_back({"mcpCredentials", json::Value(json::Object{})});
            ASSERT_TRUE(h.invoke("save_settings", json::to_text(json::Value(std::move(args)))).ok);
        });
    }
    // A new application on the data directory the first one left behind: the dark theme can only
    // come from the stored settings. The colour is read without a command before it, as it has to
    // be in place from the start.
    Harness again(root.path());
    again.run([](Harness& h) {
        EXPECT_EQ(h.on_main([&] { return h.shell->window("main")->background(); }), DARK_BACKGROUND);
        EXPECT_EQ(h.on_main([&] { return h.shell->window("quick-search")->background(); }), DARK_BACKGROUND);
    });
}

// The flag says whether the system is dark, and it counts only for "system": "light" stays light
// with the flag set, and "dark" stays dark without it. An empty theme is taken as light.
TEST(Appearance, ThemeBackgroundsAreThoseOfTheInterfacesThemes) {
    EXPECT_EQ(theme_background("dark", false), DARK_BACKGROUND);
    EXPECT_EQ(theme_background("light", true), LIGHT_BACKGROUND);
    EXPECT_EQ(theme_background("system", true), DARK_BACKGROUND);
    EXPECT_EQ(theme_background("system", false), LIGHT_BACKGROUND);
    EXPECT_EQ(theme_background("", false), LIGHT_BACKGROUND);
    // The same colours as the page's own "--bg" of each theme.
    std::ifstream in(fs::path(NUV_SOURCE_DIR) / "web/src/app.css");
    const std::string css((std::istreambuf_iterator<char>(in)), {});
    // Takes the first "--bg:" after the block's opening; the colon keeps longer property names
    // out. Past those 5 characters it cuts 9: a space, "#", six digits and the semicolon. A
    // missing block or property gives an empty string, which equals no colour.
    auto bg_of = [&](std::string_view block_start) {
        const auto block = css.find(block_start);
        const auto at = css.find("--bg:", block);
        return block == std::string::npos || at == std::string::npos ? std::string() : css.substr(at + 5, 9);
    };
    auto hex = [](shell::Colour c) { return fmt::format(" #{:02x}{:02x}{:02x}", c.red, c.green, c.blue); };
    EXPECT_EQ(bg_of(":root {"), hex(LIGHT_BACKGROUND) + ";");
    EXPECT_EQ(bg_of(":root[data-theme=\"dark\"] {"), hex(DARK_BACKGROUND) + ";");
}

TEST(Flow, PublishingCommandsUseTheSiteTablesMadeAtStartUpAndTheServicesAuthorization) {
    Folder root("publishing");
    Harness h(root.path());
    const fs::path post = h.documents / "nuv-davo" / "post";
    fs::create_directories(post);
    {
        static const char png[] =
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
            "\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00"
            "\x44\x0c\x60\xf2\x3f\x00\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
            "\x60\x82";
        // The length is passed explicitly because the image contains zero bytes, at which a string
        // would end. The 1 taken off is the terminating zero that the compiler adds to the
        // literal.
        std::ofstream(post / "p.png", std::ios::binary).write(png, sizeof png - 1);
        std::ofstream(post / "a.md") << "![x](p.png)\n";
    }
    h.run([&](Harness& h) {
        // The tables exist before any listing.
        sqlite3* db = nullptr;
        // Opened read-only and without the flag to create it, so a missing database fails here
        // instead of being made by the test itself.
        ASSERT_EQ(sqlite3_open_v2((h.data / "nuv.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        int tables = 0;
        sqlite3_exec(
            db, "SELECT count(*) FROM sqlite_master WHERE name IN ('published_sites','subscribed_sites')",
            [](void* n, int, char** v, char**) { *static_cast<int*>(n) = std::atoi(v[0]); return 0; }, &tables,
            nullptr);
        sqlite3_close(db);
        EXPECT_EQ(tables, 2);

        ASSERT_TRUE(h.eventually([&] { return root_count(h) == 1; }));
        // The second raw string uses the delimiter x because its text contains a closing
        // parenthesis followed by a quote, after "p.png", which would end a plain raw string too
        // early.
        const std::string args = R"({"root":")" + post.string() + R"(","path":")" + (post / "a.md").string() +
                                 R"x(","code":"ABCDEFGHIJKL","body":"![x](p.png)","known":{}})x";
        auto prepared = h.invoke("prepare_publish_images", args);
        ASSERT_TRUE(prepared.ok) << prepared.text;
        auto v = parse(prepared.text);
        ASSERT_TRUE(v.is_object());
        EXPECT_NE(v.find("body")->as_string().find("/ABCDEFGHIJKL/media/"), std::string::npos) << prepared.text;
        EXPECT_EQ(v.find("images")->as_object().size(), 1u);
        // The arguments are the ones that just succeeded; only the calling window differs, so the
        // refusal can come from nothing else.
        EXPECT_EQ(h.invoke("prepare_publish_images", args, "quick-search").text, "发布目录无效");
        // The origin is a foreign server, and the answer names it as the reason, so the document
        // is turned down for where it comes from and not for its channel or folder.
        auto saved = h.invoke("save_channel_document", R"({"channel":"ABCDEFGHIJKL","folder":"x","localPath":"","name":"a.md","body":"x","origin":"https://elsewhere.example"})");
        EXPECT_EQ(saved.text, "无效的订阅服务");
    });
}

}  // namespace
}  // namespace nuv::app::testing
