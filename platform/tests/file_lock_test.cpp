/*
 * Takes one lock file through its states in order, missing, held and free, each step relying on
 * what the one before left on disk.
 */
#include "platform/process/file_lock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

using namespace nuv;
using platform::LockProbe;

TEST(FileLock, ProbeSeesMissingHeldAndFree) {
    // The process id keeps runs at the same time from sharing a lock file.
    auto dir = std::filesystem::temp_directory_path() / ("nuv-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "cli-instance.lock";
    EXPECT_EQ(platform::probe_file_lock(path).value(), LockProbe::Missing);
    EXPECT_FALSE(std::filesystem::exists(path));  // probing never creates it
    {
        auto held = platform::FileLock::acquire(path);
        ASSERT_TRUE(held);
        EXPECT_EQ(platform::probe_file_lock(path).value(), LockProbe::Held);
        // The lock shuts out a second acquire even within the same process.
        EXPECT_FALSE(platform::FileLock::acquire(path));
    }
    // Releasing leaves the file in place, hence Free and not Missing.
    EXPECT_EQ(platform::probe_file_lock(path).value(), LockProbe::Free);
    EXPECT_TRUE(platform::FileLock::acquire(path));  // the probe released what it took
    std::filesystem::remove_all(dir);
}

}  // namespace
