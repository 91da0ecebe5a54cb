// Note imports through the dispatcher: a folder export prepared, read, staged and finished against the
// stand-in service; the refusal texts; and the faults the registry mends.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "src/imports/files.hpp"
#include "src/imports/note_import.hpp"
#include "src/imports/tests/support.hpp"

namespace nuv::imports::testing {
namespace {

using namespace std::chrono_literals;

// Sends commands by name with JSON argument text and compares the answer's text, the files on disk
// and the requests logged at the service. In the dispatcher tests the id from prepare() is passed
// to the read, write, finish and close commands, which look up one shared session in the registry.
// Written files are staged in that session's temporary folder and reach the destination when it is
// finished. A successful finish or a close ends the session, so later commands with its id are
// refused. The tests of links, ids and stale folders call the functions beneath the dispatcher
// directly.
std::string b64(std::string_view s) { return base64_encode(s); }

// The data goes in as given, so a caller encodes it with b64() first, and a refusal test can send
// broken base64 such as "abc".
std::string write_args(std::uint64_t session, std::string_view path, std::string_view data_b64) {
    return "{\"session\":" + std::to_string(session) + ",\"path\":" + jstr(path) + ",\"data\":" + jstr(data_b64) + "}";
}
std::string session_args(std::uint64_t session) { return "{\"session\":" + std::to_string(session) + "}"; }

// Prepares a session; its id and destination.
std::pair<std::uint64_t, std::string> prepare(Harness& h, const std::string& args) {
    // EXPECT and an early return stand in for ASSERT, because ASSERT_* returns without a value and
    // this function returns a pair. A refused preparation gives id 0 and an empty destination,
    // which the calling test has to live with.
    auto a = h.invoke("prepare_note_import", args);
    EXPECT_TRUE(a.ok) << a.text;
    if (!a.ok) return {0, ""};
    auto v = parse(a.text);
    EXPECT_EQ(json::to_text(*v.find("folders")), "[]");
    return {v.find("session")->as_uint(), v.find("destination")->as_string()};
}

// Looks the session up in the registry, as the prepare answer is not read for this folder. Call it
// while the session is open: afterwards the result is an empty path. The path is returned by
// value, so a test can keep it and watch the folder disappear after the session has ended.
fs::path temporary_folder(Harness& h, std::uint64_t id) {
    auto s = registry(*h.app)->find(id);
    return s ? s->temporary_folder.path() : fs::path();
}

// A failed read comes back as the error text in angle brackets, so a comparison fails with the
// reason in its message, and a missing file cannot pass for an empty one.
std::string slurp(const fs::path& p) {
    auto r = read_file(p);
    return r ? *r : "<" + error_to_string(r.error()) + ">";
}

// Follows one session from preparation to finish, then opens a second one on the same destination
// to show that the finished files are what the next import reads.
TEST(NoteImport, FolderExportIsPreparedReadStagedAndFinishedIntoTheIndexedFolder) {
    Folder root("flow");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        // The start-up connection indexes <Documents>/nuv-davo, which holds the default import folder.
        ASSERT_TRUE(h.eventually([&] { return parse(h.invoke("list_roots").text).as_array().size() == 1; }));
        // A null destination selects the default below Documents, and the lower-case source
        // "notion" becomes the folder name "Notion". The applePath has no effect for this source.
        auto [id, destination] = prepare(h, R"({"source":"notion","destination":null,"applePath":"/ignored"})");
        EXPECT_EQ(fs::path(destination), h.documents / "nuv-davo/notes/Notion");
        EXPECT_FALSE(fs::exists(destination));  // nothing is made before the import is finished
        const fs::path temp = temporary_folder(h, id);
        struct stat st {};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        // The mask drops the file-type bits of st_mode. What remains must be 0700, because the
        // user's notes are staged here and other accounts must not read them.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(temp / "notes.sqlite"));

        // The destination does not exist yet; reading it gives an empty list, not an error.
        EXPECT_EQ(h.invoke("read_note_import_files", session_args(id)).text, "[]");
        // The write makes the missing parent folders itself, under "output" in the session's
        // folder and not in the destination.
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "Notes/Trip.md", b64("# Trip\n"))).ok);
        EXPECT_TRUE(fs::is_directory(temp / "output/Notes"));
        // "a//b.md" and "a/./b.md" both come down to "a/b.md", so the second write replaces the
        // first in the staging folder. The file therefore holds "second" after the finish.
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "a//b.md", b64("first"))).ok);
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "a/./b.md", b64("second"))).ok);
        // Empty data is valid and stages a file of zero bytes.
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "empty.md", "")).ok);

        // The wait at the start has already sent list_roots requests, so the finish is judged by
        // the growth of the count: exactly one more.
        const std::size_t listed = logged.requests("list_roots").size();
        auto finished = h.invoke("finish_note_import", session_args(id));
        ASSERT_TRUE(finished.ok) << finished.text;
        // The answer is a JSON string, so it is parsed before it is compared with the plain path.
        EXPECT_EQ(parse(finished.text).as_string(), destination);
        EXPECT_EQ(slurp(fs::path(destination) / "Notes/Trip.md"), "# Trip\n");
        EXPECT_EQ(slurp(fs::path(destination) / "a/b.md"), "second");
        EXPECT_EQ(slurp(fs::path(destination) / "empty.md"), "");
        // The indexed folder that holds the import folder is refreshed; no folder is added.
        EXPECT_EQ(logged.requests("list_roots").size(), listed + 1);
        auto refreshed = logged.requests("refresh_root");
        ASSERT_EQ(refreshed.size(), 1u);
        // The request names the indexed folder itself, two levels above the import folder, and not
        // the destination.
        EXPECT_EQ(args_text(refreshed[0]), "{\"path\":" + jstr((h.documents / "nuv-davo").string()) + "}");
        EXPECT_EQ(logged.requests("add_root").size(), 1u);  // the start-up's own
        // This call is itself a list_roots request, so it has to come after the comparison with
        // the earlier count.
        EXPECT_EQ(parse(h.invoke("list_roots").text).as_array().size(), 1u);
        // The session is over, and its folder goes.
        EXPECT_EQ(h.invoke("finish_note_import", session_args(id)).text, "导入已关闭");
        // The folder need not be gone when the finish answers, so its removal is polled.
        EXPECT_TRUE(h.eventually([&] { return !fs::exists(temp); }));

        // A second import reads what the first one left.
        auto [again, same] = prepare(h, R"({"source":"notion"})");
        // Three files, not four: the two spellings of "a/b.md" left one file.
        auto files = parse(h.invoke("read_note_import_files", session_args(again)).text);
        ASSERT_TRUE(files.is_array());
        EXPECT_EQ(files.as_array().size(), 3u);
        // The order of the listing is not relied on, so the note is searched for by its path.
        for (const auto& f : files.as_array()) {
            if (f.find("path")->as_string() == "Notes/Trip.md") {
                EXPECT_EQ(f.find("data")->as_string(), b64("# Trip\n"));
            }
        }
        EXPECT_TRUE(h.invoke("close_note_import", session_args(again)).ok);
    });
}

TEST(NoteImport, RefusalTexts) {
    Folder root("refusals");
    Harness h(root.path());
    h.run([&](Harness& h) {
        // The answer has three forms: plain text must match exactly, a leading "~" asks for the
        // rest to occur somewhere in the answer, and an empty string selects the check for an
        // unreadable session argument.
        struct Case {
            const char* command;
            std::string args;
            std::string answer;
        };
        // These run before a session is prepared, so id 42 refers to none. The source is matched
        // with its case: "Notion" is refused although "notion" is accepted.
        const std::vector<Case> before = {
            {"prepare_note_import", R"({"source":"Notion"})", "未知的导入来源"},
            {"prepare_note_import", R"({"source":""})", "未知的导入来源"},
            {"prepare_note_import", R"({"source":"apple"})", "Apple Notes 导入仅支持 macOS"},
            {"prepare_note_import", R"({})", "~missing required key source"},
            {"read_note_import_files", R"({"session":-1})", ""},
            {"read_note_import_files", session_args(42), "导入已关闭"},
            {"write_note_import_file", write_args(42, "x.md", ""), "导入已关闭"},
            {"query_apple_notes", R"({"session":42,"sql":"SELECT 1","params":[]})", "导入已关闭"},
            {"read_apple_attachment", R"({"session":42,"account":"a","path":"p"})", "导入已关闭"},
            {"finish_note_import", session_args(42), "导入已关闭"},
        };
        for (const auto& c : before) {
            auto a = h.invoke(c.command, c.args);
            EXPECT_FALSE(a.ok) << c.command << " " << c.args;
            if (c.answer.starts_with("~")) {
                EXPECT_NE(a.text.find(c.answer.substr(1)), std::string::npos) << a.text;
            } else if (!c.answer.empty()) {
                EXPECT_EQ(a.text, c.answer) << c.command << " " << c.args;
            } else {
                // Only the case with session -1 comes here. The id is unsigned, so a negative
                // number is refused while the arguments are read, before a session is looked up.
                EXPECT_TRUE(a.text.starts_with("invalid args `session` for command `read_note_import_files`")) << a.text;
            }
        }
        // Closing an unknown session succeeds, unlike the other commands, so a caller may close
        // without knowing whether the session is still open.
        EXPECT_EQ(h.invoke("close_note_import", session_args(42)).text, "null");

        const fs::path base = root.path() / "base";
        // From here on a session is open, and the answers change from "closed" to what is wrong
        // with the request itself. The base folder need not exist for the preparation.
        auto [id, destination] = prepare(h, R"({"source":"keep","destination":)" + jstr(base.string()) + "}");
        EXPECT_EQ(fs::path(destination), base / "Google Keep");
        // The session is found this time, so the refusal is about its source: an import from Keep
        // has neither a notes database nor, in the next check, attachments.
        EXPECT_EQ(h.invoke("query_apple_notes", R"({"session":)" + std::to_string(id) + R"(,"sql":"SELECT 1","params":[]})").text,
                  "此导入没有备忘录数据库");
        EXPECT_EQ(h.invoke("read_apple_attachment", R"({"session":)" + std::to_string(id) + R"(,"account":"a","path":"p"})").text,
                  "此导入没有备忘录附件");
        // Covers an empty path, an absolute one, a drive letter, a leading ".", a ".." in the
        // middle and a backslash. A "." inside the path, as in "a/./b.md", is accepted by the test
        // above; a leading one is not. The data is empty, so the path alone can cause the refusal.
        for (const char* bad : {"", "/x.md", "C:/x.md", "./x.md", "a/../x.md", "..\\x.md"})
            EXPECT_EQ(h.invoke("write_note_import_file", write_args(id, bad, "")).text, "导入文件路径无效") << bad;
        const fs::path temp = temporary_folder(h, id);
        // Three characters are not a full group of four, hence the padding error.
        EXPECT_EQ(h.invoke("write_note_import_file", write_args(id, "d/x.md", "abc")).text, "Invalid padding");
        // After "=" no further data may follow. The symbol is named by its character code and
        // position: 'c' is 99 and stands at offset 3.
        EXPECT_EQ(h.invoke("write_note_import_file", write_args(id, "d/y.md", "ab=c")).text, "Invalid symbol 99, offset 3.");
        // The parent folder is made before the data is decoded, so a refused write leaves the
        // folder but no file in it.
        EXPECT_TRUE(fs::is_directory(temp / "output/d"));
        EXPECT_TRUE(fs::is_empty(temp / "output/d"));
        // A destination that is a file cannot be listed.
        fs::create_directories(base);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next command looks at it.
        std::ofstream(base / "Google Keep") << "not a folder";
        auto listing = h.invoke("read_note_import_files", session_args(id));
        EXPECT_FALSE(listing.ok);
        // Error 20 is ENOTDIR on Linux. Only the number is checked, so the rest of the message may
        // change.
        EXPECT_NE(listing.text.find("(os error 20)"), std::string::npos) << listing.text;

        // The second close finds no session and still answers null.
        EXPECT_EQ(h.invoke("close_note_import", session_args(id)).text, "null");
        EXPECT_EQ(h.invoke("close_note_import", session_args(id)).text, "null");
        EXPECT_TRUE(h.eventually([&] { return !fs::exists(temp); }));
        EXPECT_EQ(h.invoke("read_note_import_files", session_args(id)).text, "导入已关闭");
        EXPECT_TRUE(fs::exists(base / "Google Keep"));  // closing never touches the destination
    });
}

TEST(NoteImport, ReadingTheImportFolderReportsNestedFilesAndRefusesLinks) {
    Folder root("links");
    const fs::path destination = root.path() / "kb" / "Evernote";
    fs::create_directories(destination / "a/b");
    std::ofstream(destination / "a/b/c.png") << "png";
    auto listed = read_import_folder(destination);
    ASSERT_TRUE(listed);
    // Paths are relative to the import folder, and the folders "a" and "a/b" get no entries of
    // their own. The three bytes "png" encode to "cG5n" without padding.
    EXPECT_EQ(json::to_text(*listed), "[{\"path\":\"a/b/c.png\",\"data\":\"cG5n\"}]");
    // A folder larger than the limit is refused as a whole, with its own message.
    auto capped = read_import_folder(destination, 2);
    ASSERT_FALSE(capped);
    // The limit of 2 is below the three bytes of the file. The message gives the limit in whole
    // MiB, so it reads 0 here.
    EXPECT_EQ(error_to_string(capped.error()), "导入目录中的文件超过 0 MiB，无法一次读取，请选择其他位置");
    // The link points to a folder above the import folder, so following it would lead back into
    // the same tree without end.
    fs::create_directory_symlink(root.path(), destination / "a/b/deep");
    auto linked = read_import_folder(destination);
    ASSERT_FALSE(linked);
    EXPECT_EQ(error_to_string(linked.error()), "导入目录包含符号链接，请选择其他位置");
    // The import folder itself a link: refused for reading and for the copy.
    const fs::path link = root.path() / "kb" / "Notion";
    fs::create_directory_symlink(destination, link);
    EXPECT_EQ(error_to_string(read_import_folder(link).error()), "导入目录包含符号链接，请选择其他位置");
    // The staged folder is empty, so the refusal comes from checking the destination and not from
    // a file to be copied.
    fs::create_directories(root.path() / "staged");
    EXPECT_EQ(error_to_string(copy_staged_output(root.path() / "staged", link).error()),
              "导入目录包含符号链接，请选择其他位置");
}

TEST(NoteImport, FinishingNeverOverwritesAndARetryAfterAFailedCopyGoesOn) {
    Folder root("retry");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        const fs::path base = root.path() / "base";
        auto [id, destination] = prepare(h, R"({"source":"evernote","destination":)" + jstr(base.string()) + "}");
        const fs::path dest(destination);
        fs::create_directories(dest);
        std::ofstream(dest / "kept.md") << "the user's own";
        // Staged under the same relative path as the user's file but with other content, which
        // makes the finish refuse.
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "kept.md", b64("converted"))).ok);
        auto changed = h.invoke("finish_note_import", session_args(id));
        EXPECT_EQ(changed.text, "文件已更改，请重新导入：" + (dest / "kept.md").string());
        EXPECT_EQ(slurp(dest / "kept.md"), "the user's own");
        // The refused finish left the session and its staged files in place, so the same id goes
        // on once the conflict is removed.
        fs::remove(dest / "kept.md");

        // A write that fails halfway (here: past the file-size limit) leaves no part of the file under its name,
        // so the retry is not refused for the program's own leftover.
        const std::string big(64 * 1024, 'n');
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "big.md", b64(big))).ok);
        Answer failed;
        {
            // The limit of 4096 lies between the 9 bytes of kept.md and the 65536 of big.md, so
            // just the large copy fails. The block ends the limit before the retry, which has to
            // write the whole file.
            FileSizeLimit limit(4096);
            failed = h.invoke("finish_note_import", session_args(id));
        }
        EXPECT_FALSE(failed.ok);
        // Error 27 is EFBIG, the system's refusal to let a file grow past the limit.
        EXPECT_NE(failed.text.find("(os error 27)"), std::string::npos) << failed.text;
        EXPECT_FALSE(fs::exists(dest / "big.md"));
        // A half-written copy under a temporary name counts as a leftover too, and would otherwise
        // stay among the user's notes.
        for (const auto& e : fs::directory_iterator(dest))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << "left behind: " << e.path();
        EXPECT_TRUE(logged.requests("list_roots").size() <= 1);  // the failed copies asked the service nothing

        // The failed attempt may already have copied kept.md. A file whose content equals the
        // staged one must not count as changed, or no retry could succeed.
        auto done = h.invoke("finish_note_import", session_args(id));
        EXPECT_TRUE(done.ok) << done.text;
        EXPECT_EQ(slurp(dest / "big.md"), big);
        EXPECT_EQ(slurp(dest / "kept.md"), "converted");
        // The import folder was not inside an indexed folder: it is added.
        auto roots = parse(h.invoke("list_roots").text);
        bool found = false;
        // The service lists the folder with its links resolved, so the canonical path is compared.
        // The start-up's folder may be listed as well, so one match among the roots is enough.
        for (const auto& r : roots.as_array()) found |= fs::path(r.find("path")->as_string()) == fs::canonical(dest);
        EXPECT_TRUE(found) << json::to_text(roots);
    });
}

TEST(NoteImport, AServiceFailureKeepsTheCopyAndTheRetryAsksAgainWithoutCopying) {
    Folder root("service-down");
    Harness h(root.path(), R"({"errors":{"list_roots":"服务暂时不可用"}})");
    h.run([&](Harness& h) {
        const fs::path base = root.path() / "base";
        auto [id, destination] = prepare(h, R"({"source":"notion","destination":)" + jstr(base.string()) + "}");
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "n.md", b64("note"))).ok);
        EXPECT_EQ(h.invoke("finish_note_import", session_args(id)).text, "服务暂时不可用");
        // The session outlives the failure and remembers that its files were copied; the retry
        // depends on this flag.
        EXPECT_TRUE(registry(*h.app)->find(id)->copied);
        // The user changes the copied note; the retry does not copy again and so does not refuse it.
        std::ofstream(fs::path(destination) / "n.md") << "edited";
        // Without the flag this finish would compare "edited" with the staged "note" and refuse
        // with the changed-file text.
        EXPECT_EQ(h.invoke("finish_note_import", session_args(id)).text, "服务暂时不可用");
        EXPECT_EQ(slurp(fs::path(destination) / "n.md"), "edited");
        // A converter that wrote nothing: no request, no folder, the session ends.
        auto [empty, nowhere] = prepare(h, R"({"source":"notion","destination":)" + jstr((root.path() / "none").string()) + "}");
        // Success while list_roots is set to fail shows that the service was not asked. The answer
        // is still the destination, although that folder was not made.
        EXPECT_EQ(h.invoke("finish_note_import", session_args(empty)).text, jstr(nowhere));
        EXPECT_FALSE(fs::exists(nowhere));
        EXPECT_EQ(registry(*h.app)->find(empty), nullptr);
    });
}

TEST(NoteImport, DefaultFolderReachedThroughALinkIsRefreshedNotAddedAgain) {
    Folder root("linked-documents");
    Logged logged(root.path());
    Harness& harness = logged.harness;
    // The user's Documents folder is a link to another place.
    fs::remove(harness.documents);
    fs::create_directories(root.path() / "real-documents");
    // The link is put in place before run(), because the start-up indexes the folder below
    // Documents.
    fs::create_directory_symlink(root.path() / "real-documents", harness.documents);
    harness.run([&](Harness& h) {
        ASSERT_TRUE(h.eventually([&] { return parse(h.invoke("list_roots").text).as_array().size() == 1; }));
        auto [id, destination] = prepare(h, R"({"source":"notion"})");
        // The destination keeps the path as spelled through the link; it is not resolved at this
        // point.
        EXPECT_EQ(fs::path(destination), h.documents / "nuv-davo/notes/Notion");
        ASSERT_TRUE(h.invoke("write_note_import_file", write_args(id, "n.md", b64("note"))).ok);
        // The indexed folder is listed with links resolved while the destination is not, so the
        // finish must compare real locations. Comparing the texts alone would miss that one folder
        // holds the other.
        auto done = h.invoke("finish_note_import", session_args(id));
        EXPECT_TRUE(done.ok) << done.text;  // adding it again would overlap the indexed folder
        EXPECT_EQ(logged.requests("add_root").size(), 1u);  // the start-up's own
        ASSERT_EQ(logged.requests("refresh_root").size(), 1u);
        EXPECT_EQ(parse(h.invoke("list_roots").text).as_array().size(), 1u);
    });
}

// Checks ids first on one thread and then under contention. Strictly rising ids cannot repeat, and
// as the first must exceed 0, the 0 that prepare() returns for a failure is no real id.
TEST(NoteImport, SessionIdsNeverCollide) {
    Imports imports(fs::temp_directory_path());
    std::uint64_t last = 0;
    for (int i = 0; i < 10000; ++i) {
        auto id = imports.next_id();
        ASSERT_TRUE(id);
        ASSERT_GT(*id, last);
        last = *id;
    }
    // Preparations at the same moment from several threads: as many sessions as preparations.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // The destination is not touched when a session is made, so a path that does not
                // exist will do.
                auto s = make_session(imports, NoteSource::Notion, "/nowhere");
                ASSERT_TRUE(s);
                // The registry takes over the session under its id. Two equal ids would leave
                // fewer entries than sessions made.
                imports.insert(*imports.next_id(), std::move(*s));
            }
        });
    // The threads use the registry by reference, so they must end before it is counted and before
    // it goes out of scope.
    for (auto& t : threads) t.join();
    // 8 threads with 20 sessions each make 160.
    EXPECT_EQ(imports.size(), 160u);
}

TEST(NoteImport, ClosingNeverWaitsForDiskWorkOnTheMainThread) {
    Folder root("close");
    Harness h(root.path());
    h.run([&](Harness& h) {
        auto [id, destination] = prepare(h, R"({"source":"notion","destination":)" + jstr(root.path().string()) + "}");
        const fs::path temp = temporary_folder(h, id);
        // Disk work of another note-import command holds the work lock.
        std::unique_lock busy(registry(*h.app)->work);
        // A plain copy for the lambda below, since id is a structured binding and some compilers
        // do not let a lambda capture one.
        const std::uint64_t session = id;
        // The async policy gives the read its own thread, where it has to wait for the work lock.
        // A deferred call would run inside get() instead and test nothing.
        auto read = std::async(std::launch::async, [&h, session] { return h.invoke("read_note_import_files", session_args(session)); });
        // This thread holds the work lock itself, so a close that waited for it would hang here
        // for good.
        EXPECT_EQ(h.invoke("close_note_import", session_args(id)).text, "null");
        // The main thread still answers while the work goes on.
        EXPECT_EQ(h.invoke("get_quick_search").ok, true);
        // The lock must be released before get(), or the read and this thread would wait for each
        // other.
        busy.unlock();
        // The read gets the lock after the close, so it must find the session gone, even if it had
        // started before the close.
        EXPECT_EQ(read.get().text, "导入已关闭");
        EXPECT_TRUE(h.eventually([&] { return !fs::exists(temp); }));
    });
}

TEST(NoteImport, SessionFoldersOfEndedProcessesAreRemovedAtStartUp) {
    Folder root("stale");
    // One folder per user, with one folder per process id inside it, so a start-up can tell which
    // sessions belong to a process that has ended.
    const fs::path mine = root.path() / ("nuv-davo-imports-" + std::to_string(::geteuid()));
    fs::create_directories(mine / "999999999" / ".tmpabc123");  // no such process
    fs::create_directories(mine / "1" / ".tmpdef456");          // init runs
    {
        // The constructor does the clearing, before a session is made. The inner block ends the
        // registry's life so that its own clean-up can be checked after it.
        Imports imports(root.path());
        EXPECT_FALSE(fs::exists(mine / "999999999"));
        // Process 1 runs and usually belongs to another user, which must not make it look ended;
        // its folder stays.
        EXPECT_TRUE(fs::exists(mine / "1" / ".tmpdef456"));
        auto s = make_session(imports, NoteSource::Keep, "/nowhere");
        ASSERT_TRUE(s);
        EXPECT_EQ((*s)->temporary_folder.path().parent_path(), mine / std::to_string(::getpid()));
        imports.insert(1, std::move(*s));
        struct stat st {};
        ASSERT_EQ(::stat(mine.c_str(), &st), 0);
        // The test made this folder with default permissions, so the registry has to tighten a
        // folder it finds and not just one it makes.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // The application's end takes the open sessions' folders with it.
    EXPECT_FALSE(fs::exists(mine / std::to_string(::getpid())));
}

}  // namespace
}  // namespace nuv::imports::testing
