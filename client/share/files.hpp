#pragma once
// File helpers of the share library: private temporary folders, regular files opened below a folder without
// following links, and the operating system's error text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"

namespace nuv::client {

// "<message> (os error N)"
Error io_error(const std::error_code& ec);
Error io_error_from_errno(int error);

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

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

// Makes `folder` when it is missing (mode 0700) and tells whether it is a private folder of ours: a real
// directory (no link) owned by this user, its mode brought to 0700. A folder of that name that another user
// made, or a link put in its place, is never used.
bool ensure_private_folder(const std::filesystem::path& folder);

// An open file descriptor, closed when the owner is destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens the file `relative` (a relative path) below the folder open as `base` for reading, following no link
// on the way, and only when it is a regular file: a pipe or a device is never opened for reading, so nothing
// blocks on one. Nothing when a component is a link, or the file is not a regular file; the errno otherwise.
std::expected<std::optional<UniqueFd>, int> open_regular_beneath(int base, const std::filesystem::path& relative);

// The rest of an open file; the errno on failure.
std::expected<std::string, int> read_all(int fd);

// Reads `buffer.size()` bytes (fewer at the end of the file) from `offset` on; the errno on failure.
std::expected<std::size_t, int> read_at(int fd, std::span<char> buffer, std::uint64_t offset);

}  // namespace nuv::client
