// The web clipper: its packages in the resource folder, exported through the save dialog and read back, and
// the clippings folder that is added as an indexed folder unless a root already covers it.

#include <gtest/gtest.h>

#include <zip.h>

#include "src/imports/clipper.hpp"
#include "src/imports/files.hpp"
#include "src/imports/tests/support.hpp"

namespace nuv::imports::testing {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the entries, deflated, as the Chrome package is.
void build_zip(const fs::path& file, const Entries& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // The source refers to the entry's bytes without copying them, and the final 0 keeps
        // libzip from freeing them. They are read when the archive is closed, so the entries must
        // live until then; iterating by reference keeps the pointers on the caller's strings.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // On success the archive takes over the source, so it is not freed here. A negative index
        // means that the entry was not added.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // Closing is the step that compresses and writes the file; until then nothing usable is on
    // disk, so its result decides whether the package exists.
    ASSERT_EQ(zip_close(archive), 0);
}

// Gives the entries in archive order, so comparing with the written list checks names, contents
// and order at once. A file that does not open as a consistent archive gives an empty list, which
// makes the comparison fail instead of crashing the test.
Entries read_zip(const fs::path& file) {
    Entries out;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The size in the entry's record is the uncompressed one, so a single read fills the whole
        // string.
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        out.emplace_back(st.name, std::move(content));
    }
    zip_close(archive);
    return out;
}

TEST(WebClipper, PackagesAreReportedExportedAndReadBack) {
    Folder root("clipper");
    Harness h(root.path());
    const fs::path clipper = root.path() / "program" / "clipper";
    fs::create_directories(clipper);
    h.run([&](Harness& h) {
        // The folder exists but is empty, which is a valid state: an empty list, not an error.
        EXPECT_EQ(h.invoke("get_web_clipper").text, R"({"packages":[]})");
        // A known browser without a package and an unknown browser get different texts. Names are
        // compared exactly, so "Chrome" with a capital letter counts as unknown.
        EXPECT_EQ(h.invoke("export_web_clipper", R"({"browser":"chrome"})").text, "当前版本未附带此浏览器的扩展安装包");
        EXPECT_EQ(h.invoke("export_web_clipper", R"({"browser":"Chrome"})").text, "不支持的浏览器");
        EXPECT_EQ(h.invoke("export_web_clipper", R"({"browser":"edge"})").text, "不支持的浏览器");
        EXPECT_FALSE(h.invoke("export_web_clipper", R"({"browser":null})").ok);
        // A folder of the package's name is no package.
        fs::create_directories(clipper / "nuv-web-clipper-chrome.zip");
        // The packages differ in their suffix, .zip for Chrome and .dmg for Safari. Presence of a
        // regular file is enough to be listed; these three bytes are no real disk image.
        std::ofstream(clipper / "nuv-web-clipper-safari.dmg") << "dmg";
        EXPECT_EQ(h.invoke("get_web_clipper").text, R"({"packages":["safari"]})");
        // The folder has to go first, because the archive is written under the same name.
        fs::remove(clipper / "nuv-web-clipper-chrome.zip");
        const Entries extension = {{"manifest.json", R"({"manifest_version":3,"name":"NUV Web Clipper"})"},
                                   {"content.js", std::string(20000, 'x') + "// save as Markdown\n"}};
        build_zip(clipper / "nuv-web-clipper-chrome.zip", extension);
        EXPECT_EQ(h.invoke("get_web_clipper").text, R"({"packages":["chrome","safari"]})");

        auto& dialogs = h.shell->dialogs();
        // No answer is queued for the dialog, which the scripted dialogs treat as cancelled; the
        // command then answers null.
        EXPECT_EQ(h.invoke("export_web_clipper", R"({"browser":"chrome"})").text, "null");
        EXPECT_EQ(dialogs.calls().back().kind, shell::headless::ScriptedDialogs::Kind::SaveFile);
        EXPECT_EQ(dialogs.calls().back().file.default_path, "nuv-web-clipper-chrome.zip");
        const fs::path target = root.path() / "out" / "my clipper.zip";
        fs::create_directories(target.parent_path());
        // The target already exists, so the export has to replace a file and not just create one.
        // The space in its name checks that the path is passed through whole.
        std::ofstream(target) << "an older copy";
        dialogs.queue_file_answer(std::vector<std::string>{target.string()});
        EXPECT_EQ(h.invoke("export_web_clipper", R"({"browser":"chrome"})").text, jstr(target.string()));
        EXPECT_EQ(read_zip(target), extension);

        // A copy that fails halfway leaves the earlier file as it was and no part of the new one.
        std::ofstream(target, std::ios::trunc) << "an older copy";
        // A queued answer serves one dialog, so the second export needs its own; without it the
        // command would count as cancelled and never reach the copy.
        dialogs.queue_file_answer(std::vector<std::string>{target.string()});
        // Declared outside the block so that the limit covers the export alone and the checks
        // after it run without it.
        Answer failed;
        {
            // The package is sure to exceed 100 bytes whatever the compression gives: its local
            // headers take 43 and 40 bytes, the directory entries 59 and 56 and the end record 22,
            // together 220. The write therefore breaks off partway.
            FileSizeLimit limit(100);
            failed = h.invoke("export_web_clipper", R"({"browser":"chrome"})");
        }
        EXPECT_EQ(failed.text, "File too large (os error 27)");
        EXPECT_EQ(*read_file(target), "an older copy");
        // One entry means the target alone; a temporary file left beside it would make two.
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
    });
}

TEST(ClippingsFolder, TheChosenFolderIsAddedUnlessARootCoversIt) {
    Folder root("clippings");
    Logged logged(root.path());
    logged.harness.run([&](Harness& h) {
        const fs::path documents = h.documents;
        // The first root turns up some time after the start. Waiting for it here keeps the counts
        // of logged requests below from depending on timing.
        ASSERT_TRUE(h.eventually([&] { return parse(h.invoke("list_roots").text).as_array().size() == 1; }));
        auto& dialogs = h.shell->dialogs();
        const std::size_t listed = logged.requests("list_roots").size();
        EXPECT_EQ(h.invoke("add_web_clipper_folder").text, "null");
        EXPECT_EQ(dialogs.calls().back().file.default_path, (documents / "nuv-davo/clippings").string());
        EXPECT_EQ(logged.requests("list_roots").size(), listed);  // cancelled: nothing asked

        // Queues the folder and then runs the command, so each call stands for one confirmed
        // dialog. Calling the command directly, without a queued answer, stands for a cancelled
        // one.
        auto choose = [&](const fs::path& folder) {
            dialogs.queue_file_answer(std::vector<std::string>{folder.string()});
            return h.invoke("add_web_clipper_folder");
        };
        // Inside the indexed <Documents>/nuv-davo: covered.
        EXPECT_EQ(choose(documents / "nuv-davo/clippings").text, jstr(fs::canonical(documents / "nuv-davo/clippings").string()));
        EXPECT_EQ(choose(documents / "nuv-davo").text, jstr(fs::canonical(documents / "nuv-davo").string()));
        // The log holds one request in all, so neither covered choice has added to it, and the
        // next folder's request will be added[1].
        EXPECT_EQ(logged.requests("add_root").size(), 1u);
        // Elsewhere: added in canonical form, through a link too.
        fs::create_directories(root.path() / "web/saved");
        fs::create_directory_symlink(root.path() / "web", root.path() / "web-link");
        const std::string saved = fs::canonical(root.path() / "web/saved").string();
        EXPECT_EQ(choose(root.path() / "web-link/saved").text, jstr(saved));
        auto added = logged.requests("add_root");
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(args_text(added[1]), "{\"path\":" + jstr(saved) + "}");
        // The same folder by its direct path is now covered by the root that the choice through
        // the link added, so the count stays at two.
        EXPECT_EQ(choose(root.path() / "web/saved").text, jstr(saved));
        EXPECT_EQ(logged.requests("add_root").size(), 2u);
        // The parent of a root is not covered: it is sent, and the service's answer comes back.
        EXPECT_EQ(choose(root.path() / "web").text, "文件夹与已添加的文件夹 " + saved + " 重叠");
        EXPECT_EQ(logged.requests("add_root").size(), 3u);
        // Without the clippings folder the picker starts in Documents.
        fs::remove(documents / "nuv-davo/clippings");
        EXPECT_EQ(h.invoke("add_web_clipper_folder").text, "null");
        EXPECT_EQ(dialogs.calls().back().file.default_path, documents.string());
        // This folder was never created, so it has no canonical form and the command answers the
        // system's error.
        EXPECT_EQ(choose(root.path() / "vanished").text, "No such file or directory (os error 2)");
    });
}

TEST(ClippingsFolder, RootsAreReadAndComparedByCanonicalComponents) {
    Folder root("covering");
    fs::create_directories(root.path() / "real/Docs/nuv-davo/clippings");
    fs::create_directory_symlink(root.path() / "real", root.path() / "home");
    // Builds roots that differ in their path alone; the other four fields are fillers.
    auto roots = [](std::vector<std::string> paths) {
        std::vector<protocol::Root> out;
        for (auto& p : paths) out.push_back(protocol::Root{p, "n", "ready", 0, std::nullopt});
        return out;
    };
    const fs::path clippings = fs::canonical(root.path() / "real/Docs/nuv-davo/clippings");
    // A root recorded through a link still covers the folder in canonical form: the default folder is not
    // added a second time.
    auto linked = covering_root(roots({(root.path() / "home/Docs/nuv-davo").string()}), clippings);
    ASSERT_TRUE(linked);
    // The root comes back with its path as recorded, link included; the canonical form serves for
    // the comparison only.
    EXPECT_EQ(linked->path, (root.path() / "home/Docs/nuv-davo").string());
    // As text, real/Do is a prefix of real/Docs, but it is not a whole component of the path, so
    // it covers nothing.
    EXPECT_FALSE(covering_root(roots({(root.path() / "real/Do").string()}), clippings));
    // Two of these cover the folder. The first in list order is given, even though real/Docs is
    // the closer one.
    auto first = covering_root(roots({"/elsewhere", (root.path() / "real").string(), (root.path() / "real/Docs").string()}), clippings);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, (root.path() / "real").string());

    EXPECT_TRUE(read_added_root_reply(parse("[]")));
    // In object form the fifth field may be absent. The array form goes by position and needs all
    // five elements, with null for the missing value, so four are refused below.
    EXPECT_TRUE(read_added_root_reply(parse(R"([{"path":"/a","name":"a","status":"ready","count":1}])")));
    EXPECT_TRUE(read_added_root_reply(parse(R"([["/a","a","ready",1,null]])")));
    for (const char* bad : {"{}", "null", R"([{"path":"/a","name":"a","status":"ready"}])", R"([["/a","a","ready",1]])"}) {
        auto r = read_added_root_reply(parse(bad));
        EXPECT_FALSE(r) << bad;
    }
    EXPECT_NE(error_to_string(read_added_root_reply(parse(R"([["/a","a","ready",1]])")).error()).find("struct Root with 5 elements"),
              std::string::npos);
}

}  // namespace
}  // namespace nuv::imports::testing
