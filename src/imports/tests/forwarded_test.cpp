// The importers' commands that forward to the local service (chat-import schedules and sessions, agent
// artifacts, online imports) and the two folder choosers beside them: what reaches the stand-in, what is
// refused before anything is sent, and the stand-in's own answers handed on unchanged.

#include <gtest/gtest.h>

#include "src/imports/tests/support.hpp"

namespace nuv::imports::testing {
namespace {

// The command's name is also the name of the service's operation, so one field serves to invoke
// it, to pick its requests from the log and to check them.
struct Case {
    const char* command;
    std::string args;
    std::string sent;  // the request's args as JSON, or "" when the command must be refused before sending
};

// Runs every case: a forwarded case must send exactly its request; a refused one must send nothing and
// answer the argument error naming the command.
void run_cases(Harness& h, Logged& logged, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Requests of other kinds (the event bridge's) may arrive meanwhile; only this kind is counted.
        const std::size_t before = logged.requests(c.command).size();
        auto a = h.invoke(c.command, c.args);
        auto sent = logged.requests(c.command);
        if (c.sent.empty()) {
            EXPECT_FALSE(a.ok) << c.command << " " << c.args;
            // Reading the arguments fails with a text that names the command in backquotes.
            // Looking for it tells an argument error from a failure that arose elsewhere, such as
            // the service's own refusal.
            EXPECT_NE(a.text.find(std::string("command `") + c.command + "`"), std::string::npos) << a.text;
            EXPECT_EQ(sent.size(), before) << c.command << " " << c.args;
            continue;
        }
        // ASSERT and not EXPECT: the lines below use the last request, which need not exist or
        // belong to this case when the count is wrong. A failure here leaves the helper and skips
        // the remaining cases.
        ASSERT_EQ(sent.size(), before + 1) << c.command << " " << c.args << ": " << a.text;
        EXPECT_EQ(sent.back().find("operation")->as_string(), c.command);
        // The arguments are compared as JSON text, so the names, their order and the filled-in
        // nulls and defaults must all match, not just the values that the case passed in.
        EXPECT_EQ(args_text(sent.back()), c.sent) << c.command << " " << c.args;
    }
}

TEST(ChatImport, SchedulesAndSessionsAreForwardedAsRead) {
    Folder root("chat");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        // A plain command has to succeed first, so a harness that does not work ends the test here
        // instead of failing case after case.
        ASSERT_TRUE(h.invoke("get_settings").ok);
        // The one form in which a schedule is sent, whichever way it came in: the array of five
        // and the object without its optional fields must both turn into it, with null for what
        // was left out. An array of four, or an object without the time, is refused.
        const std::string schedule = R"({"enabled":true,"time":"03:00","interval_minutes":null,"source_root":null,"include_tools":false})";
        // The form expected for a session. An object with an additional field loses that field,
        // and an array of five gets the names by position. Without "updated", or with only four
        // elements, the session is refused and the whole command with it.
        const std::string session = R"({"id":"s1","title":"T","project":"","updated":"2026-01-01","paths":["/a.jsonl"]})";
        // A source may be its name or an object with that name and null, but not an array, a
        // number or an object with two names. The interval is an unsigned 16-bit number: 65535
        // passes, while 65536, -1 and 1.5 do not. A query fills what is absent, so {} means page 0
        // with empty texts and [2] sets the page alone; four elements are one too many. A null
        // search is not the same as an absent one and is refused. The source root may be missing
        // when listing, but not when previewing.
        run_cases(h, logged, {
            {"get_chat_import_schedule", R"({"source":"codex"})", R"({"source":"codex"})"},
            {"get_chat_import_schedule", R"({"source":{"codex":null}})", R"({"source":"codex"})"},
            {"get_chat_import_schedule", R"({"source":{"codex":{}}})", ""},
            {"get_chat_import_schedule", R"({"source":{"codex":null,"claude":null}})", ""},
            {"get_chat_import_schedule", R"({"source":["codex"]})", ""},
            {"get_chat_import_schedule", R"({"source":2})", ""},
            {"get_chat_import_schedule", R"({})", ""},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":[true,"03:00",null,null,false]})",
             R"({"source":"claude","schedule":)" + schedule + "}"},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":[true,"03:00",null,null]})", ""},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":{"enabled":true,"time":"03:00","include_tools":false}})",
             R"({"source":"claude","schedule":)" + schedule + "}"},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":{"enabled":true,"include_tools":false}})", ""},
            {"save_chat_import_schedule",
             R"({"source":"workbuddy","schedule":{"enabled":false,"time":"","interval_minutes":65535,"source_root":"/x","include_tools":true}})",
             R"({"source":"workbuddy","schedule":{"enabled":false,"time":"","interval_minutes":65535,"source_root":"/x","include_tools":true}})"},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":{"enabled":true,"time":"","interval_minutes":65536,"include_tools":false}})", ""},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":{"enabled":true,"time":"","interval_minutes":-1,"include_tools":false}})", ""},
            {"save_chat_import_schedule", R"({"source":"claude","schedule":{"enabled":true,"time":"","interval_minutes":1.5,"include_tools":false}})", ""},
            {"list_chat_sessions", R"({"source":"claude","query":{}})",
             R"({"source":"claude","source_root":null,"query":{"page":0,"search":"","project":""}})"},
            {"list_chat_sessions", R"({"source":"claude","sourceRoot":null,"query":[2]})",
             R"({"source":"claude","source_root":null,"query":{"page":2,"search":"","project":""}})"},
            {"list_chat_sessions", R"({"source":"claude_desktop","sourceRoot":"/r","query":{"page":1,"extra":true}})",
             R"({"source":"claude_desktop","source_root":"/r","query":{"page":1,"search":"","project":""}})"},
            {"list_chat_sessions", R"({"source":"claude","query":[0,"x","y",1]})", ""},
            {"list_chat_sessions", R"({"source":"claude","query":{"page":-1}})", ""},
            {"list_chat_sessions", R"({"source":"claude","query":{"page":1.5}})", ""},
            {"list_chat_sessions", R"({"source":"claude","query":{"search":null}})", ""},
            {"list_chat_sessions", R"({"source":"claude"})", ""},
            {"preview_chat_import", R"({"source":"codex","sourceRoot":"/r","paths":[],"includeTools":true})",
             R"({"source":"codex","source_root":"/r","paths":[],"include_tools":true})"},
            {"preview_chat_import", R"({"source":"codex","sourceRoot":null,"paths":[],"includeTools":true})", ""},
            {"preview_chat_import", R"({"source":"codex","sourceRoot":"/r","paths":[],"includeTools":1})", ""},
            {"preview_chat_import", R"({"source":"codex","sourceRoot":"/r","paths":[],"includeTools":"true"})", ""},
            {"import_chat_sessions", R"({"source":"codex","sourceRoot":"/r","sessions":[],"includeTools":false})",
             R"({"source":"codex","source_root":"/r","sessions":[],"include_tools":false})"},
            {"import_chat_sessions",
             R"({"source":"codex","sourceRoot":"/r","sessions":[{"id":"s1","title":"T","project":"","updated":"2026-01-01","paths":["/a.jsonl"],"extra":1}],"includeTools":false})",
             R"({"source":"codex","source_root":"/r","sessions":[)" + session + R"(],"include_tools":false})"},
            {"import_chat_sessions",
             R"({"source":"codex","sourceRoot":"/r","sessions":[["s1","T","","2026-01-01",["/a.jsonl"]]],"includeTools":false})",
             R"({"source":"codex","source_root":"/r","sessions":[)" + session + R"(],"include_tools":false})"},
            {"import_chat_sessions", R"({"source":"codex","sourceRoot":"/r","sessions":[{"id":"s1","title":"T","project":"","paths":[]}],"includeTools":false})", ""},
            {"import_chat_sessions", R"({"source":"codex","sourceRoot":"/r","sessions":[["s1","T","",""]],"includeTools":false})", ""},
        });
        // The service's answers are handed on as they come: its payload, or its own refusal.
        EXPECT_EQ(parse(h.invoke("get_chat_import_schedule", R"({"source":"codex"})").text).find("schedule")->find("time")->as_string(),
                  "03:00");
        EXPECT_EQ(h.invoke("save_chat_import_schedule", R"({"source":"claude","schedule":[true,"03:00",null,null,false]})").text,
                  "本地服务替身不提供此功能：save_chat_import_schedule");
        EXPECT_EQ(h.invoke("import_chat_sessions", R"({"source":"codex","sourceRoot":"/r","sessions":[],"includeTools":false})").text,
                  "本地服务替身不提供此功能：import_chat_sessions");
    });
}

TEST(ChatImport, ChoosingTheFolderAsksTheServiceAroundThePicker) {
    Folder root("chat-folder");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        ASSERT_TRUE(h.invoke("get_settings").ok);
        auto& dialogs = h.shell->dialogs();
        // Cancelled: one request, and null.
        EXPECT_EQ(h.invoke("choose_chat_import_folder").text, "null");
        // The current folder is asked for before the picker opens, since it decides where the
        // picker starts. A cancelled picker ends the command there, so nothing is set.
        EXPECT_EQ(logged.requests("get_chat_import_folder").size(), 1u);
        EXPECT_EQ(logged.requests("set_chat_import_folder").size(), 0u);
        EXPECT_FALSE(dialogs.calls().back().file.default_path.has_value());  // no folder set yet
        // Chosen: the folder as the service stored it.
        const fs::path chats = root.path() / "chats";
        // The folder must really exist, because the service refuses a missing one, as the last
        // step of this test shows.
        fs::create_directories(chats);
        dialogs.queue_file_answer(std::vector<std::string>{chats.string()});
        EXPECT_EQ(h.invoke("choose_chat_import_folder").text, jstr(chats.string()));
        // Asserted, because the next line reads the first entry of this list.
        ASSERT_EQ(logged.requests("set_chat_import_folder").size(), 1u);
        EXPECT_EQ(args_text(logged.requests("set_chat_import_folder")[0]), "{\"path\":" + jstr(chats.string()) + "}");
        // Asked again through the forwarded command, which shows that the service kept the folder
        // and did not merely repeat it in its answer.
        EXPECT_EQ(h.invoke("get_chat_import_folder").text, jstr(chats.string()));
        // The picker opens in the current folder, or in its parent once it is gone.
        EXPECT_EQ(h.invoke("choose_chat_import_folder").text, "null");
        EXPECT_EQ(dialogs.calls().back().file.default_path, chats.string());
        // With the folder gone the setting still names it, so the picker falls back to its parent,
        // which here is the test's root.
        fs::remove(chats);
        EXPECT_EQ(h.invoke("choose_chat_import_folder").text, "null");
        EXPECT_EQ(dialogs.calls().back().file.default_path, root.path().string());
        // Still the single request from the confirmed choice: neither of the two cancelled pickers
        // since then has sent anything.
        EXPECT_EQ(logged.requests("set_chat_import_folder").size(), 1u);
        // A chosen folder the service refuses: its text, and nothing kept.
        dialogs.queue_file_answer(std::vector<std::string>{(root.path() / "gone").string()});
        // Here the path is sent although the folder does not exist, and the refusal is the
        // service's. The artifact folder in the next test behaves differently: there the command
        // answers with the system's error.
        EXPECT_EQ(h.invoke("choose_chat_import_folder").text, "文件夹不存在：" + (root.path() / "gone").string());
    });
}

TEST(AgentArtifacts, ActionsAndScanPagesAreForwardedAndTheFolderIsCanonical) {
    Folder root("artifacts");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        ASSERT_TRUE(h.invoke("get_settings").ok);
        // Used both as the input and as the expected request, so a scan in full form must pass
        // through with its fields, their order and the null directory unchanged.
        const std::string scan =
            R"({"type":"scan","options":{"sources":[{"agent":"codex","enabled":true,"directory":null}],"formats":["html","pdf"],"destination":"/kb"}})";
        // The action is read into a typed value and written out again, not copied as text. That is
        // why the spelling work-buddy arrives as workbuddy, and why the array ["page","scan-7",3],
        // with the type first and the fields after it, arrives as an object. Refused are a
        // negative page, an action without a type, a bare name, and a format or an agent that is
        // not known, here "video" and "cursor". These end before the service sees them.
        run_cases(h, logged, {
            {"agent_artifacts", R"({"action":{"type":"stop","agent":"codex"}})", R"({"action":{"type":"stop","agent":"codex"}})"},
            {"agent_artifacts", R"({"action":{"type":"status","agent":"work-buddy"}})", R"({"action":{"type":"status","agent":"workbuddy"}})"},
            {"agent_artifacts", R"({"action":)" + scan + "}", R"({"action":)" + scan + "}"},
            {"agent_artifacts", R"({"action":{"type":"page","scan":"scan-7","page":2}})", R"({"action":{"type":"page","scan":"scan-7","page":2}})"},
            {"agent_artifacts", R"({"action":["page","scan-7",3]})", R"({"action":{"type":"page","scan":"scan-7","page":3}})"},
            {"agent_artifacts", R"({"action":{"type":"start","scan":"scan-7","exclude_all":true,"exceptions":["c1"],"auto_sync":false}})",
             R"({"action":{"type":"start","scan":"scan-7","exclude_all":true,"exceptions":["c1"],"auto_sync":false}})"},
            {"agent_artifacts", R"({"action":{"type":"page","scan":"scan-7","page":-1}})", ""},
            {"agent_artifacts", R"({"action":{"agent":"codex"}})", ""},
            {"agent_artifacts", R"({"action":"stop"})", ""},
            {"agent_artifacts", R"({"action":{"type":"scan","options":{"sources":[],"formats":["video"],"destination":"/kb"}}})", ""},
            {"agent_artifacts", R"({"action":{"type":"scan","options":{"sources":[{"agent":"cursor","enabled":true,"directory":null}],"formats":[],"destination":"/kb"}}})", ""},
            {"agent_artifacts", R"({})", ""},
        });
        EXPECT_EQ(h.invoke("agent_artifacts", R"({"action":{"type":"page","scan":"scan-7","page":2}})").text,
                  "本地服务替身不提供此功能：agent_artifacts");

        auto& dialogs = h.shell->dialogs();
        // The title is required: both leaving it out and passing null fail while the arguments are
        // read, so no picker opens for them. Only the third call reaches the dialog, where its
        // title can be checked.
        EXPECT_FALSE(h.invoke("choose_artifact_directory").ok);
        EXPECT_FALSE(h.invoke("choose_artifact_directory", R"({"title":null})").ok);
        EXPECT_EQ(h.invoke("choose_artifact_directory", R"({"title":"选择交付目录"})").text, "null");
        EXPECT_EQ(dialogs.calls().back().file.title, "选择交付目录");
        fs::create_directories(root.path() / "real/out");
        // The choice goes through a link, so the answer can show that the canonical path is given
        // and not the one picked.
        fs::create_directory_symlink(root.path() / "real", root.path() / "link");
        dialogs.queue_file_answer(std::vector<std::string>{(root.path() / "link/out").string()});
        EXPECT_EQ(h.invoke("choose_artifact_directory", R"({"title":"t"})").text,
                  jstr(fs::canonical(root.path() / "real/out").string()));
        // A folder that does not exist cannot be brought into canonical form, so the command fails
        // with error 2 instead of handing on the path as chosen.
        dialogs.queue_file_answer(std::vector<std::string>{(root.path() / "vanished").string()});
        EXPECT_EQ(h.invoke("choose_artifact_directory", R"({"title":"t"})").text, "No such file or directory (os error 2)");
    });
}

TEST(OnlineImport, ActionsAreForwardedAndTheStandInRefusesClearly) {
    Folder root("online");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        ASSERT_TRUE(h.invoke("get_settings").ok);
        // Inside the argument "action" the field that selects the kind is called "action" too, so
        // the nesting is intended. An array gives the kind first and then the fields:
        // ["list","rss"] becomes a list action for that platform. Refused are an action whose kind
        // is absent, given twice, a number or unknown, an empty array, null and a bare name. A
        // known kind still needs its fields: run without retry and list without platform do not
        // pass.
        run_cases(h, logged, {
            {"online_import", R"({"action":{"action":"list","platform":"notion"}})", R"({"action":{"action":"list","platform":"notion"}})"},
            {"online_import", R"({"action":["list","rss"]})", R"({"action":{"action":"list","platform":"rss"}})"},
            {"online_import", R"({"action":{"action":"run","id":"c1","retry":true}})", R"({"action":{"action":"run","id":"c1","retry":true}})"},
            {"online_import", R"({"action":{"action":"cancel","id":"c1"}})", R"({"action":{"action":"cancel","id":"c1"}})"},
            {"online_import", R"({"action":{"platform":"notion"}})", ""},
            {"online_import", R"({"action":{"action":"list","action":"list"}})", ""},
            {"online_import", R"({"action":{"action":3}})", ""},
            {"online_import", R"({"action":{"action":"sync"}})", ""},
            {"online_import", R"({"action":[]})", ""},
            {"online_import", R"({"action":null})", ""},
            {"online_import", R"({"action":"list"})", ""},
            {"online_import", R"({"action":{"action":"run","id":"c1"}})", ""},
            {"online_import", R"({"action":{"action":"list"}})", ""},
        });
        // Two failures that look alike to a caller are told apart here. This action is well
        // formed, so the refusal is the service's and its text is compared in full.
        auto refused = h.invoke("online_import", R"({"action":{"action":"list","platform":"notion"}})");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "本地服务替身不提供此功能：online_import");
        // This one already fails while the arguments are read. The text must name the missing
        // field, so the caller can see what was wrong with the action.
        auto missing = h.invoke("online_import", R"({"action":{"platform":"notion"}})");
        EXPECT_NE(missing.text.find("missing field `action`"), std::string::npos) << missing.text;
    });
}

}  // namespace
}  // namespace nuv::imports::testing
