// The library's reading side of the main window in Chromium against the real application (the harness:
// page_harness.hpp; the scenarios: tests/browser/document_page.mjs).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

// The folder picker adds a folder with its indexing options; the file preview shows a Markdown file, an
// image and both pages of a PDF (drawn by the stand-in), and says why a file outside the library cannot be
// shown; every dialog passes axe-core in light and dark.
TEST_F(PageTest, FolderPickerAddsAFolderAndThePreviewReadsItsFiles) {
    Folder root("page-document");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "library", root, "document_page.mjs"), 0);
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "add_root_with_options"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "load_image"), asked.end());
    for (const char* name : {"folder-picker", "preview-markdown", "preview-image", "preview-pdf"}) {
        for (const char* variant : {"-light-wide", "-dark-wide", "-light-narrow", "-dark-narrow"}) {
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + variant + ".png"))) << name << variant;
        }
    }
}

}  // namespace
}  // namespace nuv::app::testing
