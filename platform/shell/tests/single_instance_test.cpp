/*
 * Tests the guard with real processes, lock files and sockets, in a fresh temporary folder for
 * each fixture test. Later starts mostly run in forked children that report through their exit
 * code, while the first instance lives in the test process and its handler collects what arrives.
 * connect_to() and wire_start() talk to the socket directly, for clients that acquire() would not
 * produce. Tests that act as another user run only as root. The last part checks the choice of the
 * default folder, with the environment changed in a child.
 */
#include "platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nuv::shell {
namespace {

constexpr uid_t OTHER_USER = 65534;  // "nobody"

// Runs `body` in a child process and gives its exit code.
int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    // _exit skips the exit handlers and the flushing of output buffers copied from the parent, and
    // keeps the child from running on into the remaining tests.
    if (child == 0) ::_exit(body());
    int status = 0;
    // -1 stands for a failed fork or wait and for a child ended by a signal; it cannot be mistaken
    // for an exit code, which is 0 to 255.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A later start in another process, as it is for the user: 0 when it handed over.
int second_start(const std::filesystem::path& dir, SecondStart start) {
    return in_child([&] {
        auto second = SingleInstance::acquire(dir, "com.nuv.test", start, {});
        // Success with a null guard is the one result that means handed over. An error and
        // becoming the first instance both give 1.
        return second && *second == nullptr ? 0 : 1;
    });
}

int connect_to(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is kept back, so the path stays terminated. The test
    // paths are short: "/tmp/nuv-single-XXXXXX/com.nuv.test.sock" has 40 characters.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A hand-over message as a later start writes it, with the start id `id`.
std::string wire_start(char id, const std::vector<std::string>& texts) {
    // A tag of 4 bytes, an id of 16, a count, then each text after its length; numbers are 32 bits
    // in the machine's own byte order, as both ends run on one machine. The texts are the working
    // directory and then the arguments. For "/", "nuv-davo", "again" that is 24 + 5 + 12 + 9 = 50
    // bytes.
    std::string out = "NUV2" + std::string(16, id);
    auto put = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint32_t>(texts.size()));
    for (const auto& t : texts) {
        put(static_cast<std::uint32_t>(t.size()));
        out += t;
    }
    return out;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a constant. It makes the
        // folder with mode 0700, which acquire() demands.
        char pattern[] = "/tmp/nuv-single-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::mutex mutex;
    std::condition_variable cv;
    // Filled on the guard's threads, under `mutex`.
    std::vector<SecondStart> starts;

    // The handler keeps a pointer to the fixture, so a guard that uses it must end before the
    // fixture does.
    SingleInstance::Handler record() {
        return [this](SecondStart start) {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(start));
            cv.notify_all();
        };
    }

    bool wait_for_starts(std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a start that came earlier is not missed. The
        // limit turns a lost start into a failure and not a hang.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return starts.size() >= count; });
    }

    std::unique_ptr<SingleInstance> first() {
        auto made = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo"}, "/"}, record());
        // EXPECT and not ASSERT: the latter returns without a value and does not compile here.
        // Callers check for null.
        EXPECT_TRUE(made) << error_to_string(made.error());
        return made ? std::move(*made) : nullptr;
    }
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
    auto first = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo"}, "/"}, record());
    ASSERT_TRUE(first) << error_to_string(first.error());
    ASSERT_NE(*first, nullptr);

    // The second start is another process, as it is for the user.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The name with a space and the empty last argument show that arguments are not joined and
        // split again on the way.
        auto second = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo", "--open", "文件 with space.md", ""}, "/home/me"}, {});
        ::_exit(second && *second == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::unique_lock lock(mutex);
    // The child's end does not prove that the handler has run on its thread, so the test waits for
    // it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !starts.empty(); }));
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"nuv-davo", "--open", "文件 with space.md", ""}));
    EXPECT_EQ(starts[0].cwd, "/home/me");
}

TEST_F(SingleInstanceTest, TheLockComesFreeWhenTheFirstEnds) {
    {
        auto first = SingleInstance::acquire(dir, "com.nuv.test", {{"a"}, "/"}, record());
        ASSERT_TRUE(first);
        ASSERT_NE(*first, nullptr);
    }
    auto next = SingleInstance::acquire(dir, "com.nuv.test", {{"b"}, "/"}, record());
    ASSERT_TRUE(next);
    // Null would mean that the lock had outlived its guard.
    EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, ACrashedFirstLeavesNoStaleLock) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto first = SingleInstance::acquire(dir, "com.nuv.test", {{"a"}, "/"}, {});
        if (!first || *first == nullptr) ::_exit(1);
        first->release();  // ends without tidying up, as a crash would
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The kernel frees the lock when the process ends, but the socket file stays. Binding to an
    // existing path fails on Linux, so the next start has to clear this file away to become the
    // running instance.
    EXPECT_TRUE(std::filesystem::exists(dir / "com.nuv.test.sock"));
    auto next = SingleInstance::acquire(dir, "com.nuv.test", {{"b"}, "/"}, record());
    ASSERT_TRUE(next) << error_to_string(next.error());
    EXPECT_NE(*next, nullptr);
}

// Both guards share one folder and differ only in the id, from which the file names are made.
TEST_F(SingleInstanceTest, DistinctIdsDoNotMeet) {
    auto a = SingleInstance::acquire(dir, "one", {{"a"}, "/"}, record());
    auto b = SingleInstance::acquire(dir, "two", {{"b"}, "/"}, record());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, nullptr);
    EXPECT_NE(*b, nullptr);
}

TEST_F(SingleInstanceTest, EveryCommandLineThatLinuxAllowsIsHandedOver) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // Linux allows 128 KiB for one argument with its closing zero, hence the 131,071 characters;
    // forty of them come to 5,242,840 bytes. The second case is small in bytes but has a large
    // count, with a length to send for each argument.
    const Case cases[] = {
        {"5 MiB in 40 long arguments", std::vector<std::string>(40, std::string(128 * 1024 - 1, 'x'))},
        {"300,000 short arguments", std::vector<std::string>(300000, "a")},
    };
    auto guard = first();
    ASSERT_NE(guard, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(second_start(dir, {cases[i].args, "/home/me"}), 0) << cases[i].what;
        // Earlier starts stay in the vector, so case `i` waits for `i` + 1 entries and finds its
        // own at index `i`.
        ASSERT_TRUE(wait_for_starts(i + 1)) << cases[i].what;
        std::lock_guard lock(mutex);
        EXPECT_EQ(starts[i].args, cases[i].args) << cases[i].what;
    }
}

TEST_F(SingleInstanceTest, ASlowClientHoldsUpNoOtherStart) {
    auto guard = first();
    ASSERT_NE(guard, nullptr);
    // A client that trickles a byte now and then for as long as the test runs.
    std::atomic<bool> done = false;
    // Connected before the second start, so that the guard meets the slow client first.
    int slow = connect_to(dir / "com.nuv.test.sock");
    ASSERT_GE(slow, 0);
    std::thread trickle([&] {
        while (!done) {
            (void)::send(slow, "N", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still running,
    // which ends the whole program.
    EXPECT_EQ(second_start(dir, {{"nuv-davo", "--open", "a.md"}, "/"}), 0);
    // Must come before the join, as the thread loops until it sees the flag.
    done = true;
    trickle.join();
    ::close(slow);
    ASSERT_TRUE(wait_for_starts(1));
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"nuv-davo", "--open", "a.md"}));
}

TEST_F(SingleInstanceTest, AStartSentAgainIsDeliveredOnce) {
    auto guard = first();
    ASSERT_NE(guard, nullptr);
    // A start whose sender missed the answer and sent it again, then another start.
    for (auto [id, arg] : {std::pair{'a', "again"}, std::pair{'a', "again"}, std::pair{'b', "other"}}) {
        int fd = connect_to(dir / "com.nuv.test.sock");
        ASSERT_GE(fd, 0);
        // The id alone marks a message as a repeat; the first two are alike in it and the third is
        // not.
        const std::string message = wire_start(id, {"/", "nuv-davo", arg});
        ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
        char answer = 0;
        EXPECT_EQ(::recv(fd, &answer, 1, 0), 1);
        // The repeat is answered with 1 as well, so that its sender learns of the delivery and can
        // stop sending.
        EXPECT_EQ(answer, 1);
        ::close(fd);
    }
    ASSERT_TRUE(wait_for_starts(2));
    // No handler call can follow once the guard is gone, so a second delivery of "again" would be
    // in the vector by now.
    guard.reset();  // every client served to the end
    std::vector<std::string> seen;
    for (const auto& s : starts) seen.push_back(s.args.at(1));
    // Sorted because the starts come over separate connections and their order is not part of the
    // test.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"again", "other"}));
}

TEST_F(SingleInstanceTest, AFolderOrLockThatIsNotOursIsRefused) {
    const auto folder = dir / "guard";
    const auto elsewhere = dir / "planted";
    struct Case {
        const char* what;
        bool needs_root;
        std::function<void()> prepare;
    };
    // Each case has one ground for refusal. The linked folder is itself private and the user's
    // own, so the link alone must be what is refused. chmod follows mkdir in the first case
    // because the umask can take bits away. The linked lock file points to a name that does not
    // exist yet.
    const Case cases[] = {
        {"a folder open to others", false, [&] { ::mkdir(folder.c_str(), 0755); ::chmod(folder.c_str(), 0755); }},
        {"a folder of another user", true, [&] { ::mkdir(folder.c_str(), 0700); (void)!::chown(folder.c_str(), OTHER_USER, OTHER_USER); }},
        {"a link in place of the folder", false, [&] { ::mkdir(elsewhere.c_str(), 0700); std::filesystem::create_directory_symlink(elsewhere, folder); }},
        {"a link in place of the lock file", false, [&] { ::mkdir(folder.c_str(), 0700); std::filesystem::create_symlink(elsewhere / "made", folder / "com.nuv.test.lock"); ::mkdir(elsewhere.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        // For a link this removes the link and not its target, so `elsewhere` is cleared on its
        // own.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        c.prepare();
        auto guard = SingleInstance::acquire(folder, "com.nuv.test", {{"a"}, "/"}, record());
        EXPECT_FALSE(guard) << c.what;
        // Opening the lock through the link would create this file, so its absence shows that the
        // link was not followed.
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "made")) << c.what;
    }
    std::filesystem::remove_all(folder);
    auto fresh = SingleInstance::acquire(folder, "com.nuv.test", {{"a"}, "/"}, record());
    ASSERT_TRUE(fresh) << error_to_string(fresh.error());
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, AStartIsNotHandedToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user's program holds the lock and listens on the socket (set up as root, then listening as
    // that user: the socket reports the user it listened as).
    int ready[2];
    // `ready` tells the parent that the child listens; `heard` brings back whether a byte reached
    // it.
    int heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int lock = ::open((dir / "com.nuv.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (dir / "com.nuv.test.sock").c_str(), sizeof address.sun_path - 1);
        // The files are made while the child is still root, since the folder is closed to others.
        // The group changes before the user, because without root the group could no longer be
        // changed.
        if (::flock(lock, LOCK_EX) != 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 || ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        (void)!::write(ready[1], "r", 1);
        int client = ::accept(fd, nullptr, nullptr);
        char byte = 0;
        // recv gives 0 when the other side closes without sending, which is reported as 'n'.
        const bool got = ::recv(client, &byte, 1, 0) == 1;
        (void)!::write(heard[1], got ? "y" : "n", 1);
        ::_exit(0);
    }
    char byte = 0;
    // Without this wait the start could come before the lock is held and become the first instance
    // itself.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto second = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo", "secret.md"}, "/home/me"}, {});
    ASSERT_FALSE(second);
    EXPECT_NE(error_to_string(second.error()).find("another user"), std::string::npos) << error_to_string(second.error());
    ASSERT_EQ(::read(heard[0], &byte, 1), 1);
    // The later start connected and left without sending a byte: the owner is checked before any
    // of the command line goes out.
    EXPECT_EQ(byte, 'n');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceTest, AnotherUserCannotHandAStartOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto guard = first();
    ASSERT_NE(guard, nullptr);
    // Even where another user can reach the socket, the guard drops what that user sends.
    ::chmod(dir.c_str(), 0711);
    ::chmod((dir / "com.nuv.test.sock").c_str(), 0666);
    // Exit codes tell the outcomes apart: 2 for a failed change of user, 3 for no connection, 1
    // for an answer. So 0 means that the message's sender did reach the socket and got no answer.
    EXPECT_EQ(in_child([&] {
                  if (::setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 || ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0) return 2;
                  int fd = connect_to(dir / "com.nuv.test.sock");
                  if (fd < 0) return 3;
                  const std::string message = wire_start('f', {"/", "nuv-davo", "--quit"});
                  (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
                  char answer = 0;
                  return ::recv(fd, &answer, 1, 0) == 1 ? 1 : 0;
              }),
              0);
    ::chmod(dir.c_str(), 0700);
    // The folder is back at 0700 by now, as acquire() would refuse it at 0711. This start shows
    // that the guard still serves its own user.
    EXPECT_EQ(second_start(dir, {{"nuv-davo", "mine"}, "/"}), 0);
    ASSERT_TRUE(wait_for_starts(1));
    guard.reset();
    // Checked after the guard has ended, so a late delivery of "--quit" would be counted too.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"nuv-davo", "mine"}));
}

}  // namespace
}  // namespace nuv::shell

namespace nuv::shell {
namespace {

// The usual folder by the environment, in a child so that the test's own environment stays as it is.
std::string default_directory_with(const char* runtime, const char* cache, const char* home) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto set = [](const char* name, const char* value) {
            // Null removes the variable and "" sets it empty, so the two cases can be tested
            // apart.
            if (value) ::setenv(name, value, 1); else ::unsetenv(name);
        };
        set("XDG_RUNTIME_DIR", runtime);
        set("XDG_CACHE_HOME", cache);
        set("HOME", home);
        const std::string dir = SingleInstance::default_directory().string();
        (void)!::write(pipe_fds[1], dir.data(), dir.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    // The loop ends when read gives 0, which needs all write ends closed: the parent's above, the
    // child's when it exits.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

TEST(SingleInstanceFolder, WithoutARuntimeFolderItIsTheUsersOwnNeverAShared) {
    struct Case {
        const char* runtime;
        const char* cache;
        const char* home;
        const char* expected;
    };
    // The runtime folder wins and is used as it stands; "nuv-davo/instance" is added only below a
    // cache folder. The XDG rules want absolute paths, so a relative value is passed over.
    const Case cases[] = {
        {"/run/user/1000", "/home/u/.cache2", "/home/u", "/run/user/1000"},
        {nullptr, "/home/u/.cache2", "/home/u", "/home/u/.cache2/nuv-davo/instance"},
        {nullptr, nullptr, "/home/u", "/home/u/.cache/nuv-davo/instance"},
        {"", "", "/home/u", "/home/u/.cache/nuv-davo/instance"},                  // empty counts as unset
        {"relative", "relative/cache", "/home/u", "/home/u/.cache/nuv-davo/instance"},  // so does a relative path
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_directory_with(c.runtime, c.cache, c.home), c.expected)
            << (c.runtime ? c.runtime : "(unset)") << " " << (c.cache ? c.cache : "(unset)");
    }
}

TEST(SingleInstanceFolder, TheFallbackFolderIsMadeWithItsParents) {
    char pattern[] = "/tmp/nuv-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path cache = pattern;
    // The cache folder exists but both levels below it are missing. The home folder named here
    // does not matter while a cache folder is set.
    const std::filesystem::path dir = default_directory_with(nullptr, cache.c_str(), "/nonexistent");
    auto made = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo"}, "/"}, {});
    ASSERT_TRUE(made) << error_to_string(made.error());
    struct stat info {};
    // lstat looks at the entry itself, so a link in its place would not pass with its target's
    // mode.
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The guard ends before its lock and socket files are removed with the folder.
    made->reset();
    std::filesystem::remove_all(cache);
}

}  // namespace
}  // namespace nuv::shell
