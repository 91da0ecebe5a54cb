/*
 * Exercises process checks, captured runs, detached starts and reading the tail of a log, using
 * real children, mostly small shell scripts. Captured runs hand back the exit code and both
 * outputs together, while detached ones are watched from outside through files, /proc and a polled
 * exit code. Files live in temporary folders named after the process id, so that parallel runs
 * stay apart.
 */
#include "platform/process/process.hpp"

#include <sys/stat.h>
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
    // The child must be reaped before the check: until waitpid it remains a zombie that still
    // occupies its process id.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(platform::pid_alive(static_cast<std::uint32_t>(child)));
    // As a signed pid_t this is -1, which kill takes to mean every process it may signal, so it
    // must not be reported as alive.
    EXPECT_FALSE(platform::pid_alive(0xFFFFFFFFu));
}

// A script that fails or is killed still gives a successful result carrying its exit code; kill -9
// shows as 128 + 9 = 137. The 300000 byte case would hang until the limit if standard output were
// read to its end before standard error, since the child would block on the full pipe.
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
    // Ending only the shell would not be enough, as the background sleep would hold the pipe open
    // for 30 seconds.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), platform::RUN_TIMEOUT_TEXT);
    std::ifstream in(pid_file);
    std::uint32_t grandchild = 0;
    in >> grandchild;
    // Process id 0 counts as not alive, so without this check an unread file would let the last
    // expectation pass for nothing.
    ASSERT_NE(grandchild, 0u);
    // Waits up to 2 seconds (200 times 10 ms), because the killed process disappears only once it
    // has been reaped.
    for (int i = 0; i < 200 && platform::pid_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform::pid_alive(grandchild));  // reaped by init once killed
    std::filesystem::remove_all(dir);
}

// A program that cannot be started is an error, not a run with an exit code.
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
    // The id is written to a temporary name and then moved, so the polling below never finds a
    // half-written file. exec keeps the shell's process id for sleep, which stays up for 5 seconds
    // to be inspected. If the variable did not arrive, the script exits without writing the file
    // and the check for a positive id fails.
    Command cmd = sh("[ \"$NUV_DATA_DIR\" = " + dir.string() + " ] || exit 1; echo $$ > " + pid_file.string() +
                     ".tmp; mv " + pid_file.string() + ".tmp " + pid_file.string() + "; exec sleep 5");
    cmd.env = {{"NUV_DATA_DIR", dir.string()}};
    ASSERT_TRUE(platform::spawn_detached(cmd, nullptr));
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(50ms);  // let it reach the exec
    // A process's session id equals its own id only when it leads that session.
    EXPECT_EQ(::getsid(pid), pid);
    std::vector<std::string> fds;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(e.path().filename().string());
        EXPECT_EQ(std::filesystem::read_symlink(e.path()), "/dev/null") << e.path();
    }
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ::kill(pid, SIGKILL);
    ::close(keep[0]);
    ::close(keep[1]);
    std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, TellsItsEndAndKeepsItsStandardErrorInTheFile) {
    auto dir = std::filesystem::temp_directory_path() / ("nuv-spawn-end-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log = dir / "stderr.log";
    // Old text is put there first to show that a new start empties the file.
    std::ofstream(log) << "an older run's output\n";
    auto end = platform::spawn_detached(sh("echo one >&2; echo two >&2; echo out; exit 3"), nullptr, log);
    ASSERT_TRUE(end) << error_to_string(end.error());
    // exit_code stays empty while the child runs, so this polls for up to 10 seconds.
    for (int i = 0; i < 1000 && !(*end)->exit_code(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*end)->exit_code(), std::optional<std::uint32_t>(3));
    EXPECT_EQ(platform::last_lines_of_file(log, 20, 4096), "one\ntwo");  // emptied first; no standard output
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The mask drops the file type bits. The file already existed, created by the stream above
    // with the umask's mode, so its permissions have to be narrowed to the owner even when it is
    // not new.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A signal counts as 128 plus its number.
    auto killed = platform::spawn_detached(sh("kill -9 $$"), nullptr, log);
    ASSERT_TRUE(killed);
    for (int i = 0; i < 1000 && !(*killed)->exit_code(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*killed)->exit_code(), std::optional<std::uint32_t>(137));

    // A link in place of the file is not followed: the child's output goes nowhere, and the child still runs.
    const auto target = dir / "target";
    std::ofstream(target) << "keep";
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    auto linked = platform::spawn_detached(sh("echo through >&2; exit 0"), nullptr, log);
    ASSERT_TRUE(linked);
    for (int i = 0; i < 1000 && !(*linked)->exit_code(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*linked)->exit_code(), std::optional<std::uint32_t>(0));
    std::ifstream in(target);
    // Both writing through the link and merely emptying its target would change this text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    std::filesystem::remove_all(dir);
}

// Newlines at the end do not count as lines, so "c" is the last line of the third case. In the
// fourth, the last 10 of 18 bytes begin with the newline that ends "line one"; that remnant is
// dropped and "line two" is left.
TEST(LastLinesOfFile, TakesTheEndOfTheFile) {
    auto file = std::filesystem::temp_directory_path() / ("nuv-lines-" + std::to_string(::getpid()));
    struct Case {
        std::string text;
        std::size_t lines;
        std::size_t bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a\nb\nc\n", 2, 100, "b\nc"},
        {"a\nb\nc", 5, 100, "a\nb\nc"},
        {"a\nb\nc\n\n", 1, 100, "c"},
        {"line one\nline two\n", 5, 10, "line two"},  // a line cut by the byte limit is left out
        {"", 5, 100, ""},
        {"only", 1, 100, "only"},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_EQ(platform::last_lines_of_file(file, c.lines, c.bytes), c.expected) << c.text;
    }
    std::filesystem::remove(file);
    // A missing file reads as empty text, the same as an empty one.
    EXPECT_EQ(platform::last_lines_of_file(file, 5, 100), "");
}

// The failed start has to reach the caller at once as an error, although nobody waits for a
// detached child.
TEST(SpawnDetached, MissingProgramFails) {
    auto r = platform::spawn_detached(Command{"/nonexistent/nuv", {"service", "serve"}, {}, {}}, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory");
}

}  // namespace
