// The settings dialog, the quick setup and the backup panel in Chromium against the real application with
// the stand-in (the harness: page_harness.hpp; the scenarios: tests/browser/settings_page.mjs).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr const char* SCRIPT = "settings_page.mjs";

// One scenario of the script in a home of its own:
// language    the window and the tray follow the saved language; an unsaved change asks first;
// models      an answer model and its key: tested, saved, shown as stored, removed; never shown again;
// mcp         an MCP server added, tested, its credentials kept apart, saved;
// proxy       a custom proxy required, tested, saved;
// access      the web access code rotated;
// clear       clearing all data ends in the frame, settings back at their defaults;
// quicksetup  the first run offers the quick setup while no answer key is stored, and no more after it;
// wording     the quoted texts page by page: kept keys, key links, the MinerU card by provider, conversion storage
//             in a chosen folder, the backup panel's place, clearing conversations;
// screenshots every page in light and dark, wide and narrow, checked by axe.
class SettingsPage : public PageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsPage, Scenario) {
    const std::string name = GetParam();
    Folder root("settings-" + name);
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, name, root, SCRIPT), 0);
    if (name == "screenshots") {
        for (const char* shot : {"settings-general-light", "settings-general-dark", "settings-models-narrow"}) {
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(shot) + ".png"))) << shot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PageTest, SettingsPage,
                         ::testing::Values("language", "models", "mcp", "proxy", "access", "clear", "quicksetup",
                                           "wording", "screenshots"),
                         [](const auto& info) { return std::string(info.param); });

// A protected export of settings with a key, imported into a fresh data directory through its preview; the
// key travels with it.
TEST_F(PageTest, SettingsBackupExportsAndImportsIntoAFreshDataDirectory) {
    Folder shared("settings-package");
    const fs::path package = shared.path() / "set-up.nuvconfig";
    ::setenv("NUV_SETTINGS_PACKAGE", package.c_str(), 1);
    {
        Folder root("settings-export");
        Harness h(root.path(), scenario(root));
        EXPECT_EQ(run_scenario(h, "export", root, SCRIPT), 0);
    }
    ASSERT_TRUE(fs::exists(package));
    Folder root("settings-import");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "import", root, SCRIPT), 0);
    ::unsetenv("NUV_SETTINGS_PACKAGE");
}

}  // namespace
}  // namespace nuv::app::testing
