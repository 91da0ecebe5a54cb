// The data sources (the settings page "imports") in Chromium against the real application with the
// stand-in (the harness: page_harness.hpp; the scenarios: tests/browser/imports_page.mjs).

#include "src/app/tests/page_harness.hpp"
#include "src/assets/assets.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr const char* SCRIPT = "imports_page.mjs";

// One scenario of the script in a home of its own:
// notion      a Notion export made by the test, imported into the default folder and indexed; again: no copies;
// evernote    an Evernote export into a chosen folder, which becomes an indexed folder;
// rss         an RSS source configured: the stand-in's refusal shown translated;
// picker      the folder picker's import tab opens the note import;
// guide       the Feishu guide in Chinese and English, its permission blocks copied, back to the editor; Apify's;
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

// The note converters and their libraries (fflate, turndown, spark-md5) are built into the converter's page
// alone: the interface's own scripts, which hold the command bridge, carry none of their code.
TEST(ImportsAssets, TheConverterCodeLivesInItsOwnPageOnly) {
    const std::string_view markers[] = {"invalid zip data", "is not a string, or an element/document/fragment node",
                                        "hashBinary"};
    std::string converter;
    std::size_t scripts = 0;
    for (std::string_view key : assets::asset_paths()) {
        if (!key.ends_with(".js") && !key.ends_with(".html")) continue;
        const std::string body = assets::find_asset(key).value_or("");
        if (key.starts_with(std::string(assets::IMPORTER_FOLDER) + "/")) {
            converter += body;
            continue;
        }
        if (key.starts_with("/assets/")) ++scripts;
        for (std::string_view marker : markers) EXPECT_EQ(body.find(marker), std::string::npos) << key << ": " << marker;
    }
    if (scripts == 0) GTEST_SKIP() << "the interface is not built (web/dist)";
    for (std::string_view marker : markers) EXPECT_NE(converter.find(marker), std::string::npos) << marker;
    EXPECT_TRUE(assets::has_asset(std::string(assets::IMPORTER_FOLDER) + "/index.html"));
}

INSTANTIATE_TEST_SUITE_P(PageTest, ImportsPage, ::testing::Values("notion", "evernote", "rss", "picker", "guide", "screenshots"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace nuv::app::testing
