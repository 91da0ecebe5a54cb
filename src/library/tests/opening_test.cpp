// Opening and revealing files through the dispatcher: only the path the service authorised is used, and a
// file reaches the default application only when it is a regular file inside an indexed folder (or a log of
// the service) that would not run as a program.

#include "src/app/tests/peer_harness.hpp"

#include <sys/stat.h>

#include <fstream>

#include "src/library/opening.hpp"

namespace nuv::app::testing {
namespace {

// Creates missing parent folders, writes the text and then sets exactly these permissions, so the
// result does not depend on the process's umask. The default has no run bit. The stream is a
// temporary that closes at the end of its statement, so the contents are written before the
// permissions change.
void write(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, perms);
}

// Gives a path as a JSON string with its quotes and escapes, ready to be spliced into a request or
// a reply.
std::string quoted(const fs::path& p) { return json::to_text(json::Value(p.string())); }

// The service lists `folder` as the one indexed folder, "kb".
void reply_roots(PeerHarness& p, const fs::path& folder) {
    // One call is enough for a whole test: the peer gives this reply each time the folders are
    // asked for, as the loops below rely on.
    p.reply("list_roots", R"({"type":"roots","data":[{"path":)" + quoted(folder) +
                              R"(,"name":"kb","status":"ready","count":1,"error":null}]})");
}

// The files most opening tests choose from: "kb" is the folder reported as indexed, and "outside"
// is its sibling, which is not. Two links inside "kb" lead out of it and to nothing.
struct Tree {
    fs::path kb, outside;
    explicit Tree(const fs::path& root) : kb(root / "kb"), outside(root / "outside") {
        write(kb / "a note.txt", "a");
        write(kb / "run.sh", "#!/bin/sh\n", fs::perms::owner_all);
        // The extension is in upper case and the file has no run bit, so neither a case-sensitive
        // comparison nor the permissions alone would catch it.
        write(kb / "Launch.DESKTOP", "[Desktop Entry]\n");
        write(kb / "setup.exe", "MZ");
        write(outside / "secret.txt", "s");
        fs::create_directories(kb / "sub");
        fs::create_symlink(outside / "secret.txt", kb / "link.txt");
        fs::create_symlink(kb / "gone", kb / "dangling.txt");
    }
};

TEST(OpenSourceFile, OpensOnlyAuthorisedPlainFilesInsideIndexedFolders) {
    PeerHarness p("open");
    Tree t(p.root());
    const fs::path log = library::docling_log_path(p.app().data);
    write(log, "log");
    // Shares the data folder with the real log's tree but carries a run bit. It is expected to
    // fail as a program, not as a file outside the folders, which shows that being a log does not
    // lift the other checks.
    write(p.app().data / "nuv.sqlite.log", "x", fs::perms::owner_all);
    reply_roots(p, t.kb);
    p.run([&](PeerHarness& p) {
        struct Case {
            fs::path authorised;
            std::string failure;  // empty: opened
        };
        // The text of a failure tells which check stopped the file. Whatever is missing, dangling
        // or a folder is unavailable. Where a file lies is judged by its resolved target, so
        // link.txt counts as outside although its own path is in "kb". The three files refused for
        // their name or run bit in "kb" lie in the right place.
        const Case cases[] = {
            {t.kb / "a note.txt", ""},
            {log, ""},
            {t.kb / "sub", "原文件不可用"},
            {t.kb / "missing.txt", "原文件不可用"},
            {t.kb / "dangling.txt", "原文件不可用"},
            {t.outside / "secret.txt", "文件不在已添加的文件夹内"},
            {t.kb / "link.txt", "文件不在已添加的文件夹内"},
            {t.kb / "run.sh", "不能打开可执行文件或启动器"},
            {t.kb / "Launch.DESKTOP", "不能打开可执行文件或启动器"},
            {t.kb / "setup.exe", "不能打开可执行文件或启动器"},
            {p.app().data / "nuv.sqlite.log", "不能打开可执行文件或启动器"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.authorised);
            // Forgets what the previous case opened, so that the checks below see this case alone.
            p.app().opened.clear();
            p.reply("authorize_path", R"({"type":"text","data":)" + quoted(c.authorised) + "}");
            // The argument is no usable path on purpose. It may only travel to the service; what
            // is opened must come from the reply.
            auto f = p.invoke("open_source_file", R"({"path":"as sent"})");
            // Both requests go out in this order even for files that are then refused, since the
            // folder list is needed to judge where the file lies.
            ASSERT_EQ(f.sent.size(), 2u);
            EXPECT_EQ(f.sent[0], R"({"operation":"authorize_path","args":{"path":"as sent"}})");
            EXPECT_EQ(f.sent[1], R"({"operation":"list_roots"})");
            if (c.failure.empty()) {
                EXPECT_TRUE(f.answer.ok) << f.answer.text;
                EXPECT_EQ(f.answer.text, "null");
                EXPECT_EQ(p.app().opened, std::vector<std::string>{c.authorised.string()});
            } else {
                EXPECT_FALSE(f.answer.ok);
                EXPECT_EQ(f.answer.text, c.failure);
                EXPECT_TRUE(p.app().opened.empty());
            }
        }

        // The opener's failure, a reply that is no path, a refusal of the service and a bad argument.
        p.reply("authorize_path", R"({"type":"text","data":)" + quoted(t.kb / "a note.txt") + "}");
        p.app().opener_fails = true;
        EXPECT_EQ(p.invoke("open_source_file", R"({"path":"x"})").answer.text, "无法用系统默认应用打开原文件");
        p.app().opener_fails = false;
        // Cleared once here, so the last check of this test covers every call from this point on.
        p.app().opened.clear();
        p.reply("authorize_path", R"({"type":"unit"})");
        auto unit = p.invoke("open_source_file", R"({"path":"x"})");
        EXPECT_EQ(unit.answer.text, "NUV 服务没有返回可打开的路径");
        // Without a usable path the command stops after the first request and does not ask for the
        // folders.
        EXPECT_EQ(unit.sent.size(), 1u);
        // Text alone is not enough: the reply must be an absolute path. Opening and revealing
        // share this check.
        p.reply("authorize_path", R"({"type":"text","data":"--help"})");
        EXPECT_EQ(p.invoke("open_source_file", R"({"path":"x"})").answer.text, "NUV 服务没有返回可打开的路径");
        EXPECT_EQ(p.invoke("reveal_path", R"({"path":"x"})").answer.text, "NUV 服务没有返回可打开的路径");
        p.refuse("authorize_path", "路径不在已添加的文件夹内：x");
        auto refused = p.invoke("open_source_file", R"({"path":"x"})");
        EXPECT_EQ(refused.answer.text, "路径不在已添加的文件夹内：x");
        EXPECT_EQ(refused.sent.size(), 1u);
        auto bad = p.invoke("open_source_file", R"({"path":3})");
        EXPECT_EQ(bad.answer.text,
                  "invalid args `path` for command `open_source_file`: invalid type: integer `3`, expected a string");
        // A wrong argument type fails before the service is contacted.
        EXPECT_TRUE(bad.sent.empty());
        EXPECT_TRUE(p.app().opened.empty());
    });
}

// What runs code is refused by its content type (shared-mime-info), whatever its name and without a run bit;
// the extension list stays as a second guard; ordinary documents still open.
TEST(OpenSourceFile, RefusesWhatRunsCodeByContentTypeAndName) {
    PeerHarness p("open-types");
    const fs::path kb = p.root() / "kb";
    // The samples contain zero bytes, so each piece is copied with an explicit length; without it
    // the copy would end at the first zero.
    std::string pe(256, '\0');
    pe.replace(0, 4, "MZ\x90\0", 4);
    pe.replace(0x80, 4, "PE\0\0", 4);
    std::string appimage(64, '\0');
    // The literal is split after \x7f because the E that follows is itself a hexadecimal digit and
    // would be read as part of the escape.
    appimage.replace(0, 11, "\x7f" "ELF\x02\x01\x01\0AI\x02", 11);
    std::string elf(64, '\0');
    elf.replace(0, 8, "\x7f" "ELF\x02\x01\x01\0", 8);
    elf[16] = 2;
    // The length is needed here too: a string built from the bare literal would stop at the zero
    // after the fifth byte.
    const std::string zip("PK\x03\x04\x14\0\0\0\x08\0", 10);
    const std::string ole("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + std::string(504, '\0'));
    struct Case {
        std::string name, content;
        bool opens;
    };
    // The same bytes recur under several names to show which signal decides. The zip bytes open as
    // bundle.zip but not as tool.jar, app.apk or addon.xpi, and the compound file opens as old.doc
    // but not as setup.msi. In the other direction, a document's name does not rescue a Windows
    // program: report.pdf is refused for its contents.
    const Case cases[] = {
        {"report", pe, false},                 // a Windows program without extension
        {"report.pdf", pe, false},             // ... under a document's name
        {"tool.jar", zip, false},              // a Java archive
        {"start.jnlp", "<?xml version=\"1.0\"?><jnlp href=\"x\"></jnlp>", false},
        {"shortcut.lnk", std::string("L\0\0\0\x01\x14\x02\0", 8), false},
        {"update.msp", ole, false},
        {"setup.msi", ole, false},
        {"Tool-x86_64", appimage, false},      // an AppImage without the run bit
        {"notes.txt", appimage, false},
        {"program", elf, false},
        {"install", "#!/bin/sh\necho hi\n", false},  // a script without extension or run bit
        {"job.py", "print(1)\n", false},
        {"page.js", "alert(1)\n", false},
        {"tool.deb", "!<arch>\ndebian-binary   ", false},
        {"app.apk", zip, false},
        {"addon.xpi", zip, false},
        {"launcher", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
        {"Run.Ps1", "Write-Host hi\n", false},
        // Documents and data open, JSON (which the database derives from JavaScript) included.
        {"data.json", "{\"a\": 1}\n", true},
        {"paper.pdf", "%PDF-1.4\n", true},
        {"bundle.zip", zip, true},
        {"old.doc", ole, true},
        {"README", "Just text.\n", true},
        {"empty.md", "", true},
        {"table.csv", "a,b\n1,2\n", true},
    };
    // The default permissions apply, so no refusal in this test can come from a run bit.
    for (const Case& c : cases) write(kb / c.name, c.content);
    reply_roots(p, kb);
    p.run([&](PeerHarness& p) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            p.app().opened.clear();
            p.reply("authorize_path", R"({"type":"text","data":)" + quoted(kb / c.name) + "}");
            auto f = p.invoke("open_source_file", R"({"path":"x"})");
            if (c.opens) {
                EXPECT_EQ(f.answer.text, "null");
                // Counts the calls to the opener, because a "null" answer alone does not prove
                // that anything was opened.
                EXPECT_EQ(p.app().opened.size(), 1u);
            } else {
                EXPECT_EQ(f.answer.text, "不能打开可执行文件或启动器");
                EXPECT_TRUE(p.app().opened.empty());
            }
        }
    });
}

// What runs script or macros once its application opens it (pages and images a browser runs script from,
// macro-enabled office files, registry files, Windows library and search descriptions) is opened only when
// the user says so in the desktop's own question; ordinary documents open without one.
TEST(OpenSourceFile, AsksBeforeOpeningWhatRunsScriptsOrMacros) {
    PeerHarness p("open-asks");
    const fs::path kb = p.root() / "kb";
    const std::string zip("PK\x03\x04\x14\0\0\0\x08\0", 10);
    const std::string page = "<!doctype html><html><body><script>alert(1)</script></body></html>\n";
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\n";
    struct Case {
        std::string name, content;
        bool asks;
    };
    // The name decides between files with equal bytes: report.docm asks and report.docx does not.
    // The bytes decide when there is no extension, as for "page". A text extension settles it the
    // other way, so notes.txt opens without a question although it holds the same web page.
    const Case cases[] = {
        {"page.html", page, true},
        {"Page.HTM", page, true},
        {"saved.mhtml", "MIME-Version: 1.0\r\nContent-Type: multipart/related\r\n\r\n", true},
        {"page", page, true},  // no extension: its bytes name it a web page
        {"drawing.svg", svg, true},
        {"feed.xml", "<?xml version=\"1.0\"?><x:html xmlns:x=\"http://www.w3.org/1999/xhtml\"/>\n", true},
        {"report.docm", zip, true},
        {"budget.xlsm", zip, true},
        {"slides.pptm", zip, true},
        {"binary.xlsb", zip, true},
        {"settings.reg", "Windows Registry Editor Version 5.00\r\n", true},
        {"Documents.library-ms", "<?xml version=\"1.0\"?><libraryDescription/>\n", true},
        {"found.search-ms", "<?xml version=\"1.0\"?><persistedQuery/>\n", true},
        {"help.chm", "ITSF\x03\0\0\0", true},
        {"notes.txt", page, false},  // opens as text, whatever it holds
        {"report.docx", zip, false},
        {"paper.pdf", "%PDF-1.4\n", false},
        {"photo.png", "\x89PNG\r\n\x1a\n", false},
    };
    for (const Case& c : cases) write(kb / c.name, c.content);
    reply_roots(p, kb);
    p.run([&](PeerHarness& p) {
        for (const Case& c : cases) {
            // Both answers are tried for each file. Where no question is expected, the two rounds
            // must end alike.
            for (const bool accept : {false, true}) {
                SCOPED_TRACE(c.name + (accept ? ", accepted" : ", refused"));
                p.app().opened.clear();
                // Messages pile up over the whole run, so only the growth since this point tells
                // whether this call asked.
                const std::size_t asked_before = p.app().desktop.messages().size();
                // The answer has to be in place before the command runs, because the question
                // comes up during the call.
                if (c.asks) p.app().desktop.answer_message(accept);
                p.reply("authorize_path", R"({"type":"text","data":)" + quoted(kb / c.name) + "}");
                auto f = p.invoke("open_source_file", R"({"path":"x"})");
                // Declining the question is not an error: the command answers "null" whether or
                // not the file was opened.
                EXPECT_EQ(f.answer.text, "null");
                const auto messages = p.app().desktop.messages();
                ASSERT_EQ(messages.size(), asked_before + (c.asks ? 1 : 0));
                if (c.asks) {
                    EXPECT_EQ(messages.back().title, "打开此文件？");
                    // The name is wrapped in Unicode isolate marks, so that text running from
                    // right to left inside it cannot reorder the words around it.
                    EXPECT_NE(messages.back().message.find("“\u2068" + c.name + "\u2069”"), std::string::npos)
                        << messages.back().message;
                    EXPECT_EQ(messages.back().accept_label, "仍然打开");
                    EXPECT_EQ(messages.back().refuse_label, "取消");
                }
                // The condition groups as (!c.asks || accept) ? 1 : 0. So drawing.svg gives 0 when
                // declined and 1 when accepted, while photo.png gives 1 in both rounds.
                EXPECT_EQ(p.app().opened.size(), !c.asks || accept ? 1u : 0u);
            }
        }

        // The question shows the name as it is stored (the controls would show this page as "invoicelmth.pdf"):
        // bidirectional controls as marks, the name set apart.
        const std::string spoofed = "invoice\u202Efdp.html";
        write(kb / spoofed, page);
        p.app().desktop.answer_message(false);
        p.reply("authorize_path", R"({"type":"text","data":)" + quoted(kb / spoofed) + "}");
        EXPECT_EQ(p.invoke("open_source_file", R"({"path":"x"})").answer.text, "null");
        // The control character is spelled out as visible text, so the real ending .html stays
        // readable at the end of the name.
        EXPECT_NE(p.app().desktop.messages().back().message.find("“\u2068invoice<U+202E>fdp.html\u2069”"), std::string::npos)
            << p.app().desktop.messages().back().message;
    });
}

// This command differs from open_source_file in the operation that authorises the path and in the
// id it sends along. The path that comes back meets the same refusals for programs and missing
// files.
TEST(OpenIndexHistoryFile, OpensTheReturnedPathWithTheSameChecks) {
    PeerHarness p("history");
    Tree t(p.root());
    reply_roots(p, t.kb);
    p.run([&](PeerHarness& p) {
        p.reply("authorize_index_history_file", R"({"type":"text","data":)" + quoted(t.kb / "a note.txt") + "}");
        // The path sent and the path returned differ on purpose: the file in "kb" must be opened,
        // not the one named in the arguments. A negative id is valid.
        auto opened = p.invoke("open_index_history_file", R"({"id":-3,"path":"/elsewhere/b.txt"})");
        EXPECT_EQ(opened.answer.text, "null");
        ASSERT_FALSE(opened.sent.empty());
        EXPECT_EQ(opened.sent[0], R"({"operation":"authorize_index_history_file","args":{"id":-3,"path":"/elsewhere/b.txt"}})");
        EXPECT_EQ(p.app().opened, std::vector<std::string>{(t.kb / "a note.txt").string()});
        // Cleared before the failing calls, so the final check proves that none of them opened a
        // file.
        p.app().opened.clear();
        p.reply("authorize_index_history_file", R"({"type":"text","data":)" + quoted(t.kb / "run.sh") + "}");
        EXPECT_EQ(p.invoke("open_index_history_file", R"({"id":1,"path":"x"})").answer.text, "不能打开可执行文件或启动器");
        p.reply("authorize_index_history_file", R"({"type":"text","data":)" + quoted(t.kb / "nothing.txt") + "}");
        EXPECT_EQ(p.invoke("open_index_history_file", R"({"id":1,"path":"x"})").answer.text, "原文件不可用");
        auto bad = p.invoke("open_index_history_file", R"({"id":2.0,"path":"x"})");
        EXPECT_EQ(bad.answer.text, "invalid args `id` for command `open_index_history_file`: invalid type: floating "
                                   "point `2.0`, expected i64");
        EXPECT_TRUE(bad.sent.empty());
        EXPECT_TRUE(p.app().opened.empty());
    });
}

// Revealing is held to less than opening, since it only shows where something is: there is no
// question about its kind and no look at the indexed folders, so this test sets no reply for them.
TEST(RevealPath, ShowsTheAuthorisedPathAndTheDoclingLog) {
    PeerHarness p("reveal");
    Tree t(p.root());
    p.run([&](PeerHarness& p) {
        // A folder, a file and a path that does not exist are all passed to the desktop as
        // authorised.
        for (const fs::path& shown : {t.kb / "sub", t.kb / "a note.txt", t.kb / "not there"}) {
            p.reply("authorize_path", R"({"type":"text","data":)" + quoted(shown) + "}");
            auto f = p.invoke("reveal_path", R"({"path":"given"})");
            EXPECT_EQ(f.answer.text, "null");
            // Comparing the whole list shows that authorising the path is the only request made.
            EXPECT_EQ(f.sent, std::vector<std::string>{R"({"operation":"authorize_path","args":{"path":"given"}})"});
            EXPECT_EQ(p.app().desktop.revealed().back(), shown);
        }
        p.refuse("authorize_path", "不允许");
        EXPECT_EQ(p.invoke("reveal_path", R"({"path":"given"})").answer.text, "不允许");
        // Three paths were revealed in the loop, and the refused call added none.
        EXPECT_EQ(p.app().desktop.revealed().size(), 3u);

        // The log is found in the data directory without the service.
        auto missing = p.invoke("reveal_docling_log");
        EXPECT_EQ(missing.answer.text, "尚未生成安装日志");
        const fs::path log = library::docling_log_path(p.app().data);
        write(log, "log");
        auto shown = p.invoke("reveal_docling_log", R"({"x":1})");
        EXPECT_EQ(shown.answer.text, "null");
        EXPECT_TRUE(shown.sent.empty());
        EXPECT_EQ(p.app().desktop.revealed().back(), log);
    });
}

// Runs the same commands against a service that keeps its own list of folders, instead of replies
// set by the test, so the folder must be added before a file in it can be opened.
TEST(OpenSourceFile, WithTheStandInService) {
    Folder root("standin-open");
    Harness h(root.path());
    const fs::path kb = h.documents / "kb";
    write(kb / "note.md", "# n\n");
    write(kb / "tool.sh", "#!/bin/sh\n", fs::perms::owner_all);
    h.run([&](Harness& h) {
        ASSERT_TRUE(h.invoke("add_root", R"({"path":)" + quoted(kb) + "}").ok);
        auto opened = h.invoke("open_source_file", R"({"path":)" + quoted(kb / "note.md") + "}");
        EXPECT_EQ(opened.text, "null");
        // The opener receives the canonical path, which can differ from the one sent if the
        // temporary folder is reached through a link.
        EXPECT_EQ(h.opened, std::vector<std::string>{fs::canonical(kb / "note.md").string()});
        EXPECT_EQ(h.invoke("open_source_file", R"({"path":)" + quoted(kb / "tool.sh") + "}").text,
                  "不能打开可执行文件或启动器");
        EXPECT_FALSE(h.invoke("open_source_file", R"({"path":"/etc/passwd"})").ok);
        // The count still stands at one: neither the script nor the file outside the added folder
        // reached the opener.
        EXPECT_EQ(h.opened.size(), 1u);
        EXPECT_EQ(h.invoke("reveal_path", R"({"path":)" + quoted(kb) + "}").text, "null");
        EXPECT_EQ(h.desktop.revealed().back(), fs::canonical(kb));
        h.invoke("quit_application");
    });
}

}  // namespace
}  // namespace nuv::app::testing
