#pragma once
// The instance lock: an exclusive advisory lock (flock) on a file in the data directory, held by a running
// service for as long as it runs.

#include "core/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace nuv::platform {

enum class LockProbe {
    Missing,  // no such file: nobody can hold it
    Held,     // another open file holds the lock
    Free,     // the lock could be taken (and was released again)
};

// Opens the existing file for writing (never creating it) and tries the exclusive lock without waiting.
Result<LockProbe> probe_file_lock(const std::filesystem::path& path);

// An exclusive whole-file lock held until the object goes; the file is created 0600 when missing, never
// truncated.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& path);  // fails at once when held elsewhere
    // Waits while another holder keeps the lock, at most `at_most` when given: nothing when that time passed.
    static Result<std::optional<FileLock>> acquire_waiting(const std::filesystem::path& path,
                                                           std::optional<std::chrono::milliseconds> at_most);
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace nuv::platform
