// The data sources (the settings page "imports") in Chromium against the real application with the
// stand-in (the harness: page_harness.hpp; the scenarios: tests/browser/imports_page.mjs).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr const char* SCRIPT = "imports_page.mjs";

// One scenario of the script in a home of its own:
// notion      a Notion export made by the test, imported into the default folder and indexed; again: no copies;
// evernote    an Evernote export into a chosen folder, which becomes an indexed folder;
// rss         an RSS source configured: the stand-in's refusal shown translated;
// picker      the folder picker's import tab opens the note import;
// screenshots the page and each dialog in light and dark, wide and narrow, checked by axe.
class ImportsPage : public PageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ImportsPage, Scenario) {
    const std::string name = GetParam();
    Folder root("imports-" + name);
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, name, root, SCRIPT), 0);
    if (name == "screenshots") {
        for (const char* shot : {"imports-page-light", "imports-page-dark", "imports-page-narrow"}) {
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(shot) + ".png"))) << shot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PageTest, ImportsPage, ::testing::Values("notion", "evernote", "rss", "picker", "screenshots"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace nuv::app::testing
