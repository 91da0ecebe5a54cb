/*
 * Checks how the user's folders are found from HOME, the XDG variables and the user-dirs.dirs
 * file, including the defaults used when these say nothing usable. Env puts the real variables
 * back after each case or test.
 */
#include "platform/process/known_folders.hpp"
#include "platform/tests/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using namespace nuv;

using platform::testing::Env;

// Only an absolute XDG_DATA_HOME counts; empty, relative and unset values all lead to .local/share
// under HOME.
TEST(KnownFolders, RoamingAppData) {
    struct Case {
        const char* xdg;
        const char* expected;
    } cases[] = {{"/x/data", "/x/data"}, {"", "/h/.local/share"}, {"relative", "/h/.local/share"}, {nullptr, "/h/.local/share"}};
    for (const Case& c : cases) {
        // Made anew in each pass, so its destructor restores the variables before the next case
        // sets them.
        Env env;
        env.set("HOME", "/h");
        env.set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(platform::roaming_app_data().value(), c.expected);
    }
}

TEST(KnownFolders, DocumentsFromTheUserDirectories) {
    auto home = std::filesystem::temp_directory_path() / ("nuv-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / ".config");
    Env env;
    env.set("HOME", home.c_str());
    // With this unset, the configuration is looked up in .config under the HOME set above.
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::documents_folder().value(), home / "Documents");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(platform::documents_folder().value(), home / "Dokumente");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    EXPECT_EQ(platform::documents_folder().value(), "/srv/docs");
    // The other user folders by their keys; "$HOME/" is the home folder itself.
    EXPECT_EQ(platform::user_folder("DESKTOP", "Desktop").value(), home / "Desktop");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Get\"\n";
    EXPECT_EQ(platform::user_folder("DESKTOP", "Desktop").value(), home);
    EXPECT_EQ(platform::user_folder("DOWNLOAD", "Downloads").value(), home / "Get");
    // The rewrite above dropped the documents key, so the default name under HOME applies again.
    EXPECT_EQ(platform::documents_folder().value(), home / "Documents");
    std::filesystem::remove_all(home);
}

}  // namespace
