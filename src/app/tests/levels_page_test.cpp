// The reading levels in Chromium against the real application (the harness: page_harness.hpp; the scenarios:
// tests/browser/levels_page.mjs). The documents lie in the default library folder, Documents/nuv-davo, which
// the first start adds and indexes; the stand-in folds by headings and first sentences.

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr std::string_view GUIDE =
    "# Guide\n\nThis guide shows the tool. It has three parts.\n\n## Setup\n\nInstall the tool first. It takes a minute.\n\n"
    "* Open the terminal.\n* Run the installer.\n  1. Choose a folder.\n  2. Confirm.\n\n## Numbers\n\nThe table lists the values.\n\n| Name | Value |\n|---|---|\n"
    "| alpha | 1 |\n\nSee [the docs](https://example.com/docs) for more.\n";

// Folded with progress, shown in the sandboxed reader, levels switched, closed and reopened from the cache;
// light and dark, wide and narrow screenshots.
TEST_F(PageTest, LevelsFoldADocumentAndShowItsReader) {
    Folder root("page-levels-fold");
    Harness h(root.path(), scenario(root, R"("delay_ms":{"fold_document":3000})"));
    write_file(h.documents / "nuv-davo" / "guide.md", GUIDE);
    EXPECT_EQ(run_scenario(h, "fold", root, "levels_page.mjs"), 0);
    for (const char* name : {"levels-folding-light-wide", "levels-reader-light-wide", "levels-reader-light-narrow",
                             "levels-reader-dark-narrow", "levels-reader-dark-wide"}) {
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
    }
}

// A stopped fold is cancelled at the service and its late reply changes nothing; retrying folds again.
TEST_F(PageTest, LevelsStopAFold) {
    Folder root("page-levels-stop");
    Harness h(root.path(), scenario(root, R"("delay_ms":{"fold_document":2500})"));
    write_file(h.documents / "nuv-davo" / "guide.md", GUIDE);
    EXPECT_EQ(run_scenario(h, "stop", root, "levels_page.mjs"), 0);
}

// A document of headings alone has nothing to fold and is not sent.
TEST_F(PageTest, LevelsRefuseADocumentWithoutBody) {
    Folder root("page-levels-empty");
    Harness h(root.path(), scenario(root));
    write_file(h.documents / "nuv-davo" / "headings.md", "# Only\n\n## Headings\n");
    EXPECT_EQ(run_scenario(h, "empty", root, "levels_page.mjs"), 0);
}

}  // namespace
}  // namespace nuv::app::testing
