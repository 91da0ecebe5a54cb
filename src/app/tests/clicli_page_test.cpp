// The web clipper, CLI and about pages and the update notice in Chromium against the real application (the
// harness: page_harness.hpp; the scenarios: tests/browser/clicli_page.mjs). The update scenarios reach a
// loopback release server with a signing key of the test's own (the updates' release fixture).

#include "src/app/tests/page_harness.hpp"

#include <fstream>

#include "cli/install/skills.hpp"
#include "src/app/links.hpp"
#include "src/updates/tests/release_fixture.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;
using updates::testing::ReleaseServer;
using updates::testing::SigningKey;
using updates::testing::UnwritableFolder;

constexpr const char* SCRIPT = "clicli_page.mjs";


// The Chrome package is saved where the save dialog says; the Safari one, which this build lacks, cannot
// be asked for; the clippings folder chosen is added as an indexed folder.
TEST_F(PageTest, ClipperSavesTheExtensionPackageAndAddsTheClippingsFolder) {
    Folder root("clicli-clipper");
    Harness h(root.path(), scenario(root));
    const std::string package = "PK\x03\x04 the Chrome extension";
    put_file(root.path() / "program/clipper/nuv-web-clipper-chrome.zip", package);
    fs::create_directories(h.home / "clips");
    EXPECT_EQ(run_scenario(h, "clipper", root, SCRIPT), 0);
    EXPECT_EQ(file_text(root.path() / "exported/chrome.zip"), package);
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "add_root"), asked.end());
}

// The CLI removed from and installed again into the temporary home with its PATH entry, a skill installed
// and removed, the access switch saved with the dialog and the connection tested.
TEST_F(PageTest, CliInstallsAndRemovesTheCliAndASkill) {
    Folder root("clicli-cli");
    Harness h(root.path(), scenario(root));
    put_file(root.path() / "program/bin/nuv", "the program's CLI");
    EXPECT_EQ(run_scenario(h, "cli", root, SCRIPT), 0);
    EXPECT_EQ(file_text(h.home / ".local/bin/nuv"), "the program's CLI");
    EXPECT_FALSE(fs::exists(*cli::agent_skill_path(h.home, "codex")));
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "set_access"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "info"), asked.end());
}

// A file of someone else's where the CLI goes: the start leaves it alone, the page shows why, and installing
// from the page is refused the same way; the file stays as it was.
TEST_F(PageTest, CliShowsWhyTheStartLeftAForeignFileAlone) {
    Folder root("clicli-foreign");
    Harness h(root.path(), scenario(root));
    put_file(root.path() / "program/bin/nuv", "the program's CLI");
    put_file(h.home / ".local/bin/nuv", "someone else's nuv");
    EXPECT_EQ(run_scenario(h, "foreign", root, SCRIPT), 0);
    EXPECT_EQ(file_text(h.home / ".local/bin/nuv"), "someone else's nuv");
}

// The release the loopback server offers: the notice, the about page with its notes, the download with its
// progress, and the install refused for a program folder the user cannot write, which stays as it was.
// `key` is what the build would verify with: the release's own key, another one, or none at all.
struct UpdateCase {
    const char* scenario;
    enum Key { Own, Stranger, None } key;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.scenario; }

class UpdatePage : public PageTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdatePage, Scenario) {
    const UpdateCase c = GetParam();
    Folder root(std::string("clicli-") + c.scenario);
    Harness h(root.path(), scenario(root));
    SigningKey key, stranger;
    ReleaseServer server;
    const std::string package = updates::testing::program_package("new", 6 << 20);
    server.publish("1.2.0", package, key.sign(package, "1.2.0"));
    server.set_manifest(fmt::format(
        R"({{"version":"1.2.0","notes":"## Fixes\n\n- Faster **search**\n- <img src=x onerror=alert(1)>","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
        server.package_url(), key.sign(package, "1.2.0")));
    // The package stops half way for a while, so that the page is seen with its progress however fast
    // loopback is.
    server.set_download_pause(std::chrono::milliseconds(1000));
    const fs::path program = root.path() / "program";
    put_file(program / "nuv-davo", "old program");
    UnwritableFolder locked(program);
    if (!locked.held()) GTEST_SKIP() << "this file system cannot make the program folder unwritable";
    h.configure = [&](AppOptions& options) {
        updates::update_environment(options) = server.environment(c.key == UpdateCase::Stranger ? stranger : key);
        if (c.key == UpdateCase::None) updates::update_environment(options).public_key = "";
    };
    EXPECT_EQ(run_scenario(h, c.scenario, root, SCRIPT), 0);
    EXPECT_EQ(file_text(program / "nuv-davo"), "old program");
    EXPECT_EQ(h.desktop.restarts(), 0);
}

INSTANTIATE_TEST_SUITE_P(PageTest, UpdatePage,
                         ::testing::Values(UpdateCase{"update", UpdateCase::Own},
                                           UpdateCase{"badsignature", UpdateCase::Stranger},
                                           UpdateCase{"unsigned", UpdateCase::None}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// Every page of this feature and the notice, light and dark, wide and narrow.
TEST_F(PageTest, ClipperCliAndUpdateScreenshots) {
    Folder root("clicli-shots");
    Harness h(root.path(), scenario(root));
    put_file(root.path() / "program/clipper/nuv-web-clipper-chrome.zip", "PK");
    SigningKey key;
    ReleaseServer server;
    const std::string package = updates::testing::program_package("new");
    server.publish("1.2.0", package, key.sign(package, "1.2.0"));
    h.configure = [&](AppOptions& options) { updates::update_environment(options) = server.environment(key); };
    EXPECT_EQ(run_scenario(h, "screenshots", root, SCRIPT), 0);
    std::vector<std::string> opened;
    {
        std::lock_guard lock(h.mutex);
        opened = h.opened;
    }
    EXPECT_EQ(opened, (std::vector<std::string>{about_links().find("project")->as_string(),
                                                about_links().find("company")->as_string()}));
    for (const char* page : {"clipper", "cli", "about", "notice"})
        for (const char* look : {"light", "dark", "narrow"}) {
            const std::string name = fmt::format("clicli-{}-{}", page, look);
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (name + ".png"))) << name;
        }
}

}  // namespace
}  // namespace nuv::app::testing
