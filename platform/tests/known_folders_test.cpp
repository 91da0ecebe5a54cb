#include "platform/process/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using namespace nuv;

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KnownFolders, RoamingAppData) {
    struct Case {
        const char* xdg;
        const char* expected;
    } cases[] = {{"/x/data", "/x/data"}, {"", "/h/.local/share"}, {"relative", "/h/.local/share"}, {nullptr, "/h/.local/share"}};
    for (const Case& c : cases) {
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
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::documents_folder().value(), home / "Documents");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(platform::documents_folder().value(), home / "Dokumente");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    EXPECT_EQ(platform::documents_folder().value(), "/srv/docs");
    std::filesystem::remove_all(home);
}

}  // namespace
