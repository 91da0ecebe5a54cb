#include "platform/desktop/file_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/tests/env.hpp"

namespace nuv::platform {
namespace {

namespace fs = std::filesystem;

// xdg-open on PATH replaced by a script that records its argument; no session bus, so no file manager offers
// to show a file selected.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nuv-file-manager-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
        env.set("PATH", (dir / "bin").c_str());
        fs::create_directories(dir / "bin");
    }
    void TearDown() override { fs::remove_all(dir); }
    void install() {
        std::ofstream script(dir / "bin" / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "seen.tmp").string() << "'\n/bin/mv '"
               << (dir / "seen.tmp").string() << "' '" << (dir / "seen").string() << "'\n";
        script.close();
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    }
    // What the opener was given, once it ran (the file manager is not waited for).
    std::string seen() {
        for (int i = 0; i < 200 && !fs::exists(dir / "seen"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(dir / "seen");
        std::stringstream text;
        text << in.rdbuf();
        fs::remove(dir / "seen");
        return text.str();
    }

    fs::path dir;
    testing::Env env;
};

TEST_F(FileManagerTest, OpensAFolderAndTheFolderOfAFile) {
    install();
    EXPECT_FALSE(file_manager_offered());
    fs::create_directories(dir / "a folder");
    std::ofstream(dir / "a folder" / "note.md") << "x";
    ASSERT_TRUE(show_in_file_manager(dir / "a folder"));
    EXPECT_EQ(seen(), (dir / "a folder").string());
    ASSERT_TRUE(show_in_file_manager(dir / "a folder" / "note.md"));
    EXPECT_EQ(seen(), (dir / "a folder").string());
    ASSERT_TRUE(show_in_file_manager(dir / "not there"));  // the opener's own matter
    EXPECT_EQ(seen(), (dir / "not there").string());
}

TEST_F(FileManagerTest, ReportsAMissingOpener) {
    auto shown = show_in_file_manager(dir);
    ASSERT_FALSE(shown);
    EXPECT_TRUE(error_to_string(shown.error()).starts_with("cannot start xdg-open: ")) << error_to_string(shown.error());
}

}  // namespace
}  // namespace nuv::platform
