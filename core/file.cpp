/*
 * Writes files so that a target name appears only once the content has been flushed. A StagedFile
 * is opened, written and then committed: the bytes go to an unnamed file, or to one with a
 * temporary name where that is not possible, and the commit links or renames it into place and
 * flushes the folder. Dropping the object without a commit discards the bytes. Temporary names
 * left by a crash are told from those in use by a file lock, which the cleanup functions try to
 * take.
 */
#include "core/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace nuv {

namespace fs = std::filesystem;

Error os_error(int code) { return Error(fmt::format("{} (os error {})", std::strerror(code), code)); }
Error os_error(const std::error_code& code) { return Error(fmt::format("{} (os error {})", code.message(), code.value())); }

std::string random_name_suffix() {
    static constexpr std::string_view ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes that could not be drawn stay zero and turn into 'A', so the suffix has six characters
    // even then.
    std::array<unsigned char, 6> r{};
    std::size_t done = 0;
    while (done < r.size()) {
        // getrandom may give fewer bytes than asked for, so each round asks for the rest.
        const ssize_t n = ::getrandom(r.data() + done, r.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // the name need not be secret: O_EXCL and another draw keep it unique
        done += static_cast<std::size_t>(n);
    }
    std::string out;
    // 256 is 4 * 62 + 8, so A to H come up for five byte values and the other characters for four;
    // good enough for a name.
    for (unsigned char b : r) out += ALNUM[b % ALNUM.size()];
    return out;
}

namespace {

// An unnamed file is given its name through its /proc/self/fd link (linkat of the descriptor itself needs a
// privilege); without /proc files are written under a temporary name from the start.
bool can_name_unnamed_files() {
    // Tested once per process; later calls reuse the answer.
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

std::string proc_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Accepts just the shape temporary_in produces. The length is tested first, so prefix and suffix
// cannot overlap and the six characters between them exist: a prefix of 5 and a suffix of 4 need a
// name of 15.
bool temporary_name_of(std::string_view name, const FileOptions& o) {
    if (name.size() != o.temporary_prefix.size() + 6 + o.temporary_suffix.size() ||
        !name.starts_with(o.temporary_prefix) || !name.ends_with(o.temporary_suffix))
        return false;
    for (char c : name.substr(o.temporary_prefix.size(), 6))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

fs::path temporary_in(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    return folder / fmt::format("{}{}{}", prefix, random_name_suffix(), suffix);
}

}  // namespace

FileResult<void> sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileFailure{FileFailure::Sync, errno, folder});
    const int rc = ::fsync(fd);
    // Saved at once, because close may change errno.
    const int e = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their renames are as durable as they get.
    if (rc != 0 && e != EINVAL && e != ENOTSUP) return std::unexpected(FileFailure{FileFailure::Sync, e, folder});
    return {};
}

FileResult<StagedFile> StagedFile::open(fs::path target, const FileOptions& options) {
    return open_at(AT_FDCWD, std::move(target), options);
}

FileResult<StagedFile> StagedFile::open_in(int folder, std::string name, const FileOptions& options) {
    return open_at(folder, fs::path(std::move(name)), options);
}

FileResult<StagedFile> StagedFile::open_at(int dir, fs::path target, const FileOptions& options) {
    // With a folder descriptor the path is ".", resolved against that descriptor; a bare name such
    // as "a.txt" gives "." too, as its parent path is empty.
    const fs::path folder = dir != AT_FDCWD || target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const auto mode = static_cast<mode_t>(options.mode);
    // First choice: a file without a name, named only once its bytes are on the disk, so that a crash during
    // the write leaves nothing behind.
    if (can_name_unnamed_files()) {
        // Without O_EXCL here, since that flag would forbid linking the unnamed file to a name
        // later.
        const int fd = ::openat(dir, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) return StagedFile(dir, std::move(target), {}, options, fd);
        // These codes can mean that the kernel or file system has no unnamed files, so the named
        // way below is tried. Another code, such as EACCES or ENOSPC, ends the attempt.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return std::unexpected(FileFailure{FileFailure::Create, errno, folder});
    }
    // A file system without unnamed files: a temporary name, locked while it is written.
    fs::path temporary;
    // Only a taken name is worth another draw; the bound keeps the loop from running forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_in(folder, options.temporary_prefix, options.temporary_suffix);
        const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            (void)::flock(fd, LOCK_EX);
            // The lock belongs to the open descriptor, so it lasts while the file is staged and
            // goes away when the process dies.
            return StagedFile(dir, std::move(target), std::move(temporary), options, fd);
        }
        if (errno != EEXIST) return std::unexpected(FileFailure{FileFailure::Create, errno, temporary});
    }
    return std::unexpected(FileFailure{FileFailure::Create, EEXIST, temporary});
}

// After a successful commit fd_ is -1 and temporary_ is empty, so nothing happens here. Otherwise
// an unnamed file vanishes with its descriptor and a temporary name is removed.
StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
}

fs::path StagedFile::folder() const {
    return dir_ != AT_FDCWD || target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
}

FileResult<void> StagedFile::sync_dir() const {
    // Without a folder descriptor the folder is opened by path for the flush; otherwise dir_
    // itself is flushed.
    if (dir_ == AT_FDCWD) return sync_folder(folder());
    if (::fsync(dir_) != 0 && errno != EINVAL && errno != ENOTSUP)
        return std::unexpected(FileFailure{FileFailure::Sync, errno, folder()});
    return {};
}

FileResult<void> StagedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes; the loop goes on with the remainder.
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error: the disk is full.
            return std::unexpected(
                FileFailure{FileFailure::Write, n < 0 ? errno : ENOSPC, where()});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Gives the staged file its final name: true when placed, false when the name is taken and replace
// is off. After false the descriptor and any temporary name are kept, so a commit under another
// name can follow.
FileResult<bool> StagedFile::place(const fs::path& target, bool replace) {
    // The content must reach the disk before the name does, or a crash could leave the target name
    // on an incomplete file.
    if (::fsync(fd_) != 0) return std::unexpected(FileFailure{FileFailure::Sync, errno, where()});
    const fs::path dir = folder();
    if (temporary_.empty()) {
        // A new name takes the file at once; a name that is taken needs a temporary name to rename from.
        const std::string link = proc_link(fd_);
        // AT_SYMLINK_FOLLOW makes linkat resolve the /proc link to the open file; without it the
        // link itself would be the source.
        if (::linkat(AT_FDCWD, link.c_str(), dir_, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ::close(std::exchange(fd_, -1));
            // From here on the name is in place, so an error means that the folder's flush failed,
            // not that the target is absent.
            if (auto synced = sync_dir(); !synced) return std::unexpected(std::move(synced.error()));
            return true;
        }
        if (errno != EEXIST) return std::unexpected(FileFailure{FileFailure::Place, errno, dir});
        if (!replace) return false;
        (void)::flock(fd_, LOCK_EX);
        fs::path temporary;
        // linkat never overwrites, so replacing needs a second name to rename from. Attempts 0 to
        // 99 allow 100 draws.
        for (int attempt = 0;; ++attempt) {
            temporary = temporary_in(dir, naming_.first, naming_.second);
            if (::linkat(AT_FDCWD, link.c_str(), dir_, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt == 99) return std::unexpected(FileFailure{FileFailure::Place, errno, dir});
        }
        // Stored only after the link succeeded, so the destructor never removes a name this object
        // did not create.
        temporary_ = std::move(temporary);
    }
    int rc;
    if (replace) {
        // rename swaps the target in one step: a reader opening it finds the old file or the new
        // one.
        rc = ::renameat(dir_, temporary_.c_str(), dir_, target.c_str());
    } else {
        // If the fallback link runs, rc and errno are its own, so the test for a taken name below
        // covers both ways.
        rc = ::renameat2(dir_, temporary_.c_str(), dir_, target.c_str(), RENAME_NOREPLACE);
        // A file system without the no-replace rename: a hard link refuses a taken name too.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS) &&
            (rc = ::linkat(dir_, temporary_.c_str(), dir_, target.c_str(), 0)) == 0)
            ::unlinkat(dir_, temporary_.c_str(), 0);
    }
    if (rc != 0) {
        if (!replace && errno == EEXIST) return false;
        return std::unexpected(FileFailure{FileFailure::Place, errno, temporary_});
    }
    // The temporary name no longer exists; clearing it keeps the destructor from unlinking a file
    // that takes that name later.
    temporary_.clear();
    ::close(std::exchange(fd_, -1));
    if (auto synced = sync_dir(); !synced) return std::unexpected(std::move(synced.error()));
    return true;
}

FileResult<void> StagedFile::commit() {
    // With replace on, place gives true or a failure, so its flag carries nothing and is dropped.
    NUV_TRY(place(target_, true));
    return {};
}

FileResult<bool> StagedFile::commit_new() { return place(target_, false); }

FileResult<bool> StagedFile::commit_new(const fs::path& name_in_folder) { return place(name_in_folder, false); }

// An early return destroys the staged file and with it the partial content; the old target stays
// untouched until the commit renames over it.
Result<void> replace_file(const fs::path& target, std::string_view bytes, const FileOptions& options) {
    auto file = StagedFile::open(target, options);
    if (!file) return fail(file.error().error());
    if (auto w = file->write(bytes); !w) return fail(w.error().error());
    if (auto c = file->commit(); !c) return fail(c.error().error());
    return {};
}

Result<bool> create_file(const fs::path& target, std::string_view bytes, const FileOptions& options) {
    auto file = StagedFile::open(target, options);
    if (!file) return fail(file.error().error());
    if (auto w = file->write(bytes); !w) return fail(w.error().error());
    auto created = file->commit_new();
    if (!created) return fail(created.error().error());
    // False means that the target already existed and keeps its content.
    return *created;
}

namespace {

bool remove_if_abandoned(int dir, const char* name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name, and O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // The order matters: only a regular file is locked, and only a locked one is unlinked. LOCK_NB
    // makes a lock held by a writer fail at once, which leaves the file in place.
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::unlinkat(dir, name, 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

void remove_abandoned_temporaries(const fs::path& folder, const FileOptions& options) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // This descriptor belongs to the directory stream and is closed by closedir, so it needs no
    // close of its own.
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d))
        if (temporary_name_of(e->d_name, options)) remove_if_abandoned(dfd, e->d_name);
    ::closedir(d);
}

// The name is not compared with any pattern here: the caller must pass a path known to be a
// temporary, since an unlocked regular file is removed.
bool remove_abandoned_temporary(const fs::path& file) { return remove_if_abandoned(AT_FDCWD, file.c_str()); }

}  // namespace nuv
