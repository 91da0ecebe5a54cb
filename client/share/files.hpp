#pragma once
// File helpers of the share library: whole-file replacement through a private temporary file, the exclusive
// lock file, private temporary folders and the operating system's error text.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace nuv::client {

// "<message> (os error N)"
Error io_error(const std::error_code& ec);
Error io_error_from_errno(int error);

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Writes `content` to ".tmp" + 6 random characters in the target's folder (mode 0600), flushes it and renames
// it over `target`. The temporary file never survives a failure.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

// Creates `target` holding `content` unless something of that name exists: the content is written and flushed
// as above and then linked to the name, so that the file appears whole or not at all and of several creators
// at once exactly one wins. Yields whether this call created it. The temporary file never survives.
Result<bool> create_file_once(const std::filesystem::path& target, std::string_view content);

// An exclusive whole-file lock on `path` (created 0600 when missing, never truncated), held until destroyed.
class FileLock {
public:
    // Waits as long as another holder keeps the lock, or at most `wait` when given ("分享记录正被占用，请稍后重试"
    // when it passes).
    static Result<FileLock> acquire(const std::filesystem::path& path,
                                    std::optional<std::chrono::milliseconds> wait = std::nullopt);
    FileLock(FileLock&& o) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A new folder ".tmp" + 6 random characters inside `parent`, mode 0700, removed with its content when the
// owner is destroyed (unless released).
class TempDir {
public:
    static Result<TempDir> create(const std::filesystem::path& parent);
    TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

// Six random letters and digits.
std::string random_suffix();

}  // namespace nuv::client
