/*
 * Checks how an address reaches the desktop's opener and how a failure comes back, without opening
 * anything on the desktop. install() makes the fixture's folder the whole of PATH, and TearDown
 * puts the old value back. The script's exit code picks the outcome; the file it writes shows what
 * arrived.
 */
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace nuv::shell {
namespace {

// Replaces xdg-open on PATH with a script that records its argument and exits with the code in its name.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nuv-opener-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // Copied into a string, since setenv may overwrite what getenv points to.
        old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    void install(int code) {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "seen").string() << "'\nexit " << code << "\n";
        // Closed before it is run: the text must be on disk, and Linux can refuse to execute a
        // file open for writing.
        script.close();
        std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
        ::setenv("PATH", dir.c_str(), 1);
    }
    std::string seen() {
        std::ifstream in(dir / "seen");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    std::string old_path;
};

TEST_F(OpenerTest, HandsTheAddressToTheDesktopHandler) {
    install(0);
    ASSERT_TRUE(open_with_default_handler("https://example.org/a b?x=1"));
    // The space shows that the address arrives as one argument.
    EXPECT_EQ(seen(), "https://example.org/a b?x=1");
}

TEST_F(OpenerTest, ReportsAFailingHandler) {
    install(3);
    auto result = open_with_default_handler("mailto:someone@example.org");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_to_string(result.error()), "opener exited with code 3");
}

TEST_F(OpenerTest, ReportsAMissingHandler) {
    ::setenv("PATH", dir.c_str(), 1);
    // The folder is empty, so starting fails and there is no exit code.
    auto result = open_with_default_handler("/tmp");
    ASSERT_FALSE(result);
    EXPECT_TRUE(error_to_string(result.error()).starts_with("cannot start xdg-open: "));
}

}  // namespace
}  // namespace nuv::shell
