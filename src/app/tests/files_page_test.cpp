// The library's files side in Chromium against the real application (the harness: page_harness.hpp; the
// scenarios: tests/browser/files_page.mjs).

#include "src/app/tests/page_harness.hpp"

#include <iostream>

namespace nuv::app::testing {
namespace {

using namespace page;

// A folder is added and shows its files with their index state; files are added from the file dialog; the
// index status card pauses and resumes; the index settings and the index history open, a file of its log
// opens, the history is cleared; the folder is removed after its confirmation and brought back by the
// notice; every folder is removed at once and the empty library offers to add one; the files stay on disk.
TEST_F(PageTest, LibraryAddsBrowsesAndRemovesAFolder) {
    Folder root("page-files");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "library", root, "files_page.mjs"), 0);
    const auto asked = requests(root);
    for (const char* operation : {"list_entries", "import_files", "get_folder_index_options", "get_index_history",
                                  "clear_index_history", "remove_root", "remove_all_roots"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), operation), asked.end()) << operation;
    EXPECT_TRUE(fs::exists(root.path() / "kb" / "notes.md")) << "removing the folder touched its files";
    // The file chosen in the index history's log was handed to the default application.
    std::vector<std::string> opened;
    {
        std::lock_guard lock(h.mutex);
        opened = h.opened;
    }
    EXPECT_NE(std::find_if(opened.begin(), opened.end(), [](const std::string& o) { return o.ends_with("/kb/notes.md"); }),
              opened.end());
}

// A Markdown file opened from the library browser shows rendered in the document view; its "编辑" opens the
// editor on it, and Ctrl+S writes the change to the file on disk.
TEST_F(PageTest, LibraryOpensAFileReadsEditsAndSavesIt) {
    Folder root("page-files-join");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "join", root, "files_page.mjs"), 0);
    std::ifstream saved(root.path() / "kb" / "notes.md");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "# Notes\n\nVector search finds similar passages. Edited here.\n");
}

// The library browser and the library root in light and dark, wide and narrow, written to the build
// directory.
TEST_F(PageTest, LibraryScreenshots) {
    Folder root("page-files-shots");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "screenshots", root, "files_page.mjs"), 0);
    for (const char* theme : {"light", "dark"})
        for (const char* width : {"wide", "narrow"})
            for (const char* part : {"files-folder", "files-root"}) {
                const std::string name = fmt::format("{}-{}-{}", part, theme, width);
                EXPECT_TRUE(fs::exists(SCREENSHOTS / (name + ".png"))) << name;
            }
}

// The page benchmark of the library (figures only, in its log; bench/NOTES.md): run with NUV_PAGE_BENCH=1.
TEST_F(PageTest, LibraryBenchmark) {
    const char* wanted = std::getenv("NUV_PAGE_BENCH");
    if (wanted == nullptr || std::string_view(wanted) != "1") GTEST_SKIP() << "a benchmark: set NUV_PAGE_BENCH=1";
    Folder root("page-files-bench");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "bench", root, "files_page.mjs"), 0);
    std::ifstream log(root.path() / "script.log");
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("bench: ")) std::cout << line << "\n";
}

}  // namespace
}  // namespace nuv::app::testing
