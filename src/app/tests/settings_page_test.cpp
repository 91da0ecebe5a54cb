// The settings dialog, the quick setup and the backup panel in Chromium against the real application with
// the stand-in (the harness: page_harness.hpp; the scenarios: tests/browser/settings_page.mjs).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr const char* SCRIPT = "settings_page.mjs";

// The interface language: the window and the tray follow the saved one; an unsaved change asks first.
TEST_F(PageTest, SettingsLanguageSwitchesTheWindowAndTheTray) {
    Folder root("settings-language");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "language", root, SCRIPT), 0);
}

// An answer model and its key: tested, saved, shown as stored, removed; the key never reaches the page again.
TEST_F(PageTest, SettingsModelKeyIsStoredAndNeverShownAgain) {
    Folder root("settings-models");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "models", root, SCRIPT), 0);
}

TEST_F(PageTest, SettingsMcpServerIsAddedTestedAndSaved) {
    Folder root("settings-mcp");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "mcp", root, SCRIPT), 0);
}

TEST_F(PageTest, SettingsProxyIsTestedAndSaved) {
    Folder root("settings-proxy");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "proxy", root, SCRIPT), 0);
}

TEST_F(PageTest, SettingsWebAccessCodeIsRotated) {
    Folder root("settings-access");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "access", root, SCRIPT), 0);
}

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

TEST_F(PageTest, SettingsClearAllData) {
    Folder root("settings-clear");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "clear", root, SCRIPT), 0);
}

// The first run offers the quick setup while no answer key is stored, and no more once one is.
TEST_F(PageTest, SettingsQuickSetupFromTheTutorial) {
    Folder root("settings-quick");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "quicksetup", root, SCRIPT), 0);
}

TEST_F(PageTest, SettingsScreenshots) {
    Folder root("settings-shots");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "screenshots", root, SCRIPT), 0);
    for (const char* name : {"settings-general-light", "settings-general-dark", "settings-models-narrow"}) {
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
    }
}

}  // namespace
}  // namespace nuv::app::testing
