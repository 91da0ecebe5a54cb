// The editor in Chromium against the real application (the harness: page_harness.hpp; the scenarios:
// tests/browser/editor_page.mjs). The documents lie in the default library folder, Documents/nuv-davo,
// which the first start adds and indexes.

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Edited in the rich view and saved with Ctrl+S (the edit made in its block's own text, the other blocks as
// they were), then in the source view; light and dark, wide and narrow screenshots of the editor.
TEST_F(PageTest, EditorEditsAndSavesAFile) {
    Folder root("page-editor-save");
    Harness h(root.path(), scenario(root));
    const fs::path file = h.documents / "nuv-davo" / "plan.md";
    write_file(file,
          "# Plan\n\n* first item\n* second item\n\nSome _emphasis_ here.\n\n~~~js\nconst x = 1; // one\n~~~\n\n"
          "| a | b |\n|---|---|\n| 1 | 2 |\n");
    EXPECT_EQ(run_scenario(h, "save", root, "editor_page.mjs"), 0);
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "save_document"), asked.end());
    for (const char* name : {"editor-light-wide", "editor-dark-wide", "editor-light-narrow", "editor-dark-narrow"}) {
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
    }
}

// A document as real ones are written (a linked badge, a fence indented in a numbered item, a footnote, a
// reference definition, an entity, a formula, CRLF line ends): read in the document view, opened with 编辑,
// one word typed and saved; the file is its old bytes with that word, nothing else.
TEST_F(PageTest, EditorKeepsARealDocumentAsWrittenButForTheEdit) {
    Folder root("page-editor-real");
    Harness h(root.path(), scenario(root));
    const fs::path file = h.documents / "nuv-davo" / "real.md";
    const std::string text =
          "# Real document\r\n\r\n"
          "[![build](https://img.example/build.svg)](https://ci.example/project) [![npm][npm-badge]][npm]\r\n\r\n"
          "Install it[^1] as _usual_:\r\n\r\n"
          "1. Get the code:\r\n\r\n"
          "    ```sh\r\n    git clone https://example.org/x.git\r\n    ```\r\n\r\n"
          "2. Run `npm ci` &mdash; once.\r\n\r\n"
          "The area is $\\pi r^2$, the tag \\[x\\] stays.\r\n\r\n"
          "[^1]: See the [guide](<my guide.md>).\r\n\r\n"
          "[npm]: https://www.npmjs.com/package/x\r\n"
          "[npm-badge]: https://img.example/npm.svg\r\n";
    write_file(file, text);
    EXPECT_EQ(run_scenario(h, "real", root, "editor_page.mjs"), 0);
    std::string expected = text;
    const std::string at = "as _usual_:";
    expected.insert(expected.find(at) + at.size(), " today");
    EXPECT_EQ(read(file), expected);
    for (const char* name : {"document-real-light-wide", "document-real-dark-narrow", "editor-real-light-wide", "editor-real-dark-narrow"}) {
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
    }
}

// A file changed on disk after it was opened: the save asks before overwriting it.
TEST_F(PageTest, EditorAsksBeforeOverwritingAFileChangedElsewhere) {
    Folder root("page-editor-stale");
    Harness h(root.path(), scenario(root));
    const fs::path file = h.documents / "nuv-davo" / "stale.md";
    write_file(file, "# Stale\n\nOriginal\n");
    EXPECT_EQ(run_scenario(h, "stale", root, "editor_page.mjs"), 0);
    EXPECT_EQ(read(file), "# Stale\n\nOriginal mine again\n");
}

// A quit with a new document unsaved: its save from the save-document question asks where, then quits.
TEST_F(PageTest, EditorQuitSavesANewDocumentWhereTheUserChooses) {
    Folder root("page-editor-quit");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "quit-new", root, "editor_page.mjs"), 0);
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_EQ(read(h.documents / "nuv-davo" / "出发.md"), "出发前写下的\n");
}

// A new document's draft survives an end of the application without the question, is offered back at the
// next start with its text, and its first save asks for the folder and the name.
TEST_F(PageTest, EditorDraftSurvivesARestartAndIsOfferedBack) {
    Folder root("page-editor-restart");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "restart-before", root, "editor_page.mjs"), 0);
    // The same home and data directory, a new run of the application.
    h.loop_ended = false;
    h.exited_by_app = false;
    EXPECT_EQ(run_scenario(h, "restart-after", root, "editor_page.mjs"), 0);
    EXPECT_EQ(read(h.documents / "nuv-davo" / "会议记录.md"), "# 会议记录\n\n第一条\n");
    // A third run whose service refuses to keep drafts: the failure is shown, the edit stays unsaved.
    h.loop_ended = false;
    h.exited_by_app = false;
    h.set_scenario(scenario(root, R"("errors":{"put_draft":"磁盘已满"})"));
    EXPECT_EQ(run_scenario(h, "restart-failing-drafts", root, "editor_page.mjs"), 0);
}

}  // namespace
}  // namespace nuv::app::testing
