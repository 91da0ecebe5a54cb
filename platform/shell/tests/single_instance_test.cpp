#include "platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace nuv::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nuv-single-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SecondStart> starts;

    SingleInstance::Handler record() {
        return [this](SecondStart start) {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(start));
            cv.notify_all();
        };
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
        auto second = SingleInstance::acquire(dir, "com.nuv.test", {{"nuv-davo", "--open", "文件 with space.md", ""}, "/home/me"}, {});
        ::_exit(second && *second == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::unique_lock lock(mutex);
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
    EXPECT_TRUE(std::filesystem::exists(dir / "com.nuv.test.sock"));
    auto next = SingleInstance::acquire(dir, "com.nuv.test", {{"b"}, "/"}, record());
    ASSERT_TRUE(next) << error_to_string(next.error());
    EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, DistinctIdsDoNotMeet) {
    auto a = SingleInstance::acquire(dir, "one", {{"a"}, "/"}, record());
    auto b = SingleInstance::acquire(dir, "two", {{"b"}, "/"}, record());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, nullptr);
    EXPECT_NE(*b, nullptr);
}

}  // namespace
}  // namespace nuv::shell
