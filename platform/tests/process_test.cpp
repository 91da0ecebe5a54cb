#include "platform/process/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace nuv;
using namespace std::chrono_literals;
using platform::Command;

Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

TEST(PidAlive, Cases) {
    EXPECT_FALSE(platform::pid_alive(0));
    EXPECT_TRUE(platform::pid_alive(static_cast<std::uint32_t>(::getpid())));
    if (::getuid() != 0) {
        EXPECT_TRUE(platform::pid_alive(1));  // another user's process: refused, but running
    }
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(platform::pid_alive(static_cast<std::uint32_t>(child)));
    EXPECT_FALSE(platform::pid_alive(0xFFFFFFFFu));
}

TEST(RunHiddenCaptured, Outcomes) {
    struct Case {
        const char* script;
        std::uint32_t code;
        std::string out, err;
    } cases[] = {
        {"printf out; printf err >&2; exit 3", 3, "out", "err"},
        // standard input is at its end at once
        {"if read x; then echo got; else echo eof; fi", 0, "eof\n", ""},
        // more than a pipe's buffer on standard error before anything on standard output
        {"head -c 300000 /dev/zero | tr '\\0' e >&2; printf done", 0, "done", std::string(300000, 'e')},
        {"kill -9 $$", 137, "", ""},
        {"printf \"$NUV_TEST_VAR\"", 0, "set", ""},
    };
    for (const Case& c : cases) {
        Command cmd = sh(c.script);
        cmd.env = {{"NUV_TEST_VAR", "set"}};
        auto r = platform::run_hidden_captured(cmd, 20s);
        ASSERT_TRUE(r) << c.script << ": " << r.error().message();
        EXPECT_EQ(r->exit_code, c.code) << c.script;
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->err, c.err) << c.script;
    }
}

TEST(RunHiddenCaptured, KillsARunPastItsLimitWithWhatItStarted) {
    auto dir = std::filesystem::temp_directory_path() / ("nuv-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto pid_file = dir / "grandchild";
    // The child starts a grandchild that keeps the output pipe open, then sleeps itself.
    auto r = platform::run_hidden_captured(sh("sleep 30 & echo $! > " + pid_file.string() + "; sleep 30"), 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), platform::RUN_TIMEOUT_TEXT);
    std::ifstream in(pid_file);
    std::uint32_t grandchild = 0;
    in >> grandchild;
    ASSERT_NE(grandchild, 0u);
    for (int i = 0; i < 200 && platform::pid_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform::pid_alive(grandchild));  // reaped by init once killed
    std::filesystem::remove_all(dir);
}

TEST(RunHiddenCaptured, MissingProgramFailsWithTheSystemText) {
    auto r = platform::run_hidden_captured(Command{"/nonexistent/nuv", {}, {}, {}}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory");
}

TEST(SpawnDetached, RunsInItsOwnSessionWithNullStreamsAndNoInheritedDescriptors) {
    auto dir = std::filesystem::temp_directory_path() / ("nuv-spawn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto pid_file = dir / "pid";
    int keep[2];
    ASSERT_EQ(::pipe(keep), 0);  // not close-on-exec: a careless start would hand it on
    Command cmd = sh("[ \"$NUV_DATA_DIR\" = " + dir.string() + " ] || exit 1; echo $$ > " + pid_file.string() +
                     ".tmp; mv " + pid_file.string() + ".tmp " + pid_file.string() + "; exec sleep 5");
    cmd.env = {{"NUV_DATA_DIR", dir.string()}};
    ASSERT_TRUE(platform::spawn_detached(cmd, nullptr));
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(50ms);  // let it reach the exec
    EXPECT_EQ(::getsid(pid), pid);
    std::vector<std::string> fds;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(e.path().filename().string());
        EXPECT_EQ(std::filesystem::read_symlink(e.path()), "/dev/null") << e.path();
    }
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ::kill(pid, SIGKILL);
    ::close(keep[0]);
    ::close(keep[1]);
    std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, MissingProgramFails) {
    auto r = platform::spawn_detached(Command{"/nonexistent/nuv", {"service", "serve"}, {}, {}}, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory");
}

}  // namespace
