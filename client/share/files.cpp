/*
 * Wraps POSIX file calls so that descriptors and temporary folders are released by their owners on
 * each way out. Failures travel as errno values in the low-level readers and as "os error" text in
 * the calls that return Result. Opening below a folder walks one component at a time, each
 * relative to the descriptor before it, so a link swapped in on the way is not followed.
 */
#include "client/share/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/share/cipher.hpp"
#include "core/file.hpp"

namespace nuv::client {

Error io_error(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}
Error io_error_from_errno(int error) { return io_error(std::error_code(error, std::system_category())); }

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing file is an ordinary answer here, told apart from an empty file, which gives an
        // empty string.
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(io_error_from_errno(errno));
    }
    auto bytes = read_all(fd.get());
    if (!bytes) return fail(io_error_from_errno(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
}

std::expected<std::string, int> read_all(int fd) {
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent) {
    // mkdir both tests and claims the name in one step, so two processes cannot get the same
    // folder. Only a taken name leads to another try.
    for (int attempt = 0; attempt < 65536; ++attempt) {
        std::filesystem::path p = parent / (".tmp" + random_name_suffix());
        if (::mkdir(p.c_str(), 0700) == 0) return TempDir(std::move(p));
        if (errno != EEXIST) return fail(io_error_from_errno(errno));
    }
    return fail("too many temporary files exist");
}

bool ensure_private_folder(const std::filesystem::path& folder) {
    // An existing entry passes here because the checks below decide. lstat sees a link itself, not
    // its target, and ownership is settled before chmod touches anything.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this test, self-assignment would close the descriptor it is meant to keep.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<UniqueFd>, int> open_regular_beneath(int base, const std::filesystem::path& relative) {
    using Out = std::optional<UniqueFd>;
    // Splitting first refuses absolute paths and ".." before anything is opened: "a/./b" gives a
    // and b, while "a/../b" gives nothing.
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == ".." || s == "/") return Out{};
        parts.push_back(std::move(s));
    }
    if (parts.empty()) return Out{};
    UniqueFd folder;
    int at = base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link where a folder should be (ELOOP, or ENOTDIR for a link to a file) is not followed.
            if (errno == ELOOP || errno == ENOTDIR) return Out{};
            return std::unexpected(errno);
        }
        // The assignment closes the previous folder, which is no longer needed once the next is
        // open. The caller's base is never owned here, so it stays open.
        folder = UniqueFd(next);
        at = next;
    }
    // Looked at before it is opened: opening a device may act on it, and opening a pipe waits for a writer.
    struct stat st{};
    if (::fstatat(at, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return Out{};
    // The entry may have changed since the look, so O_NONBLOCK keeps a swapped-in pipe from
    // waiting and O_NOFOLLOW refuses a link.
    int fd = ::openat(at, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Out{};
        return std::unexpected(errno);
    }
    UniqueFd file(fd);
    // What was opened is what counts: a regular file, whatever was swapped in since the look.
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return Out{};
    return Out{std::move(file)};
}

std::expected<std::size_t, int> read_at(int fd, std::span<char> buffer, std::uint64_t offset) {
    std::size_t done = 0;
    // pread may return less than asked, so it repeats until the buffer is full or the file ends:
    // 100 bytes from offset 950 of a 1000-byte file give 50. The descriptor's own position does
    // not move.
    while (done < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

TempDir::~TempDir() {
    // A moved-from owner has an empty path and must remove nothing. The error code form keeps
    // filesystem errors from throwing out of the destructor.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace nuv::client
