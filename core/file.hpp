#pragma once
// Durable writes. A file is written whole beside its target (under no name where the file system allows, else
// under a temporary name in the same folder), flushed to the disk, put in place by one rename or link, and the
// folder flushed after it: a failed write or a crash at any moment leaves the old file whole (or no file), never
// a part of the new one. Every writer of the user's data goes through here.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"

namespace nuv {

// "<the system's message> (os error N)", the text of a failed system call.
Error os_error(int code);
Error os_error(const std::error_code& code);

struct FileOptions {
    // The permission bits of the new file, as open(2) takes them (the umask applies); 0600 for what only the
    // owner may read.
    unsigned mode = 0666;
    // A temporary name is the prefix, six random letters or digits, and the suffix.
    std::string_view temporary_prefix = ".tmp";
    std::string_view temporary_suffix = "";
};

// For what only the owner may read: keys, secrets, records of the user's shares and settings.
inline constexpr FileOptions OWNER_ONLY{.mode = 0600};

// Which step of a write failed, the system's error code, and the path it concerned (the folder while the file
// has no name, else its temporary name).
struct FileFailure {
    enum Step { Create, Write, Sync, Place } step;
    int code = 0;
    std::filesystem::path path;
    Error error() const { return os_error(code); }
};
template <class T>
using FileResult = std::expected<T, FileFailure>;

// A file being written for `target`. Until it is committed nobody sees it under the target's name; destroyed
// uncommitted, it is abandoned and leaves nothing behind. While it has a temporary name it holds an exclusive
// flock on itself, which tells `remove_abandoned_temporaries` that it is still being written.
class StagedFile {
public:
    static FileResult<StagedFile> open(std::filesystem::path target, const FileOptions& options = {});
    // The same for the file `name` in the folder open as `folder`, a descriptor the caller keeps open while
    // the file lives: the folder's path is not looked up again, so a folder replaced by a link meanwhile
    // cannot send the file elsewhere.
    static FileResult<StagedFile> open_in(int folder, std::string name, const FileOptions& options = {});
    StagedFile(StagedFile&& o) noexcept
        : dir_(o.dir_),
          target_(std::move(o.target_)),
          temporary_(std::exchange(o.temporary_, {})),
          naming_(std::move(o.naming_)),
          fd_(std::exchange(o.fd_, -1)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // The open descriptor, for writers that stream (an archive entry, a copy).
    int fd() const noexcept { return fd_; }
    FileResult<void> write(std::string_view bytes);

    // Flushes the file, puts it under the target's name replacing what is there, and flushes the folder.
    FileResult<void> commit();
    // The same without replacing anything: false, and the file still staged, when the target's name is taken.
    FileResult<bool> commit_new();
    // The same under another name in the target's folder (a copy beside a file that may not be replaced).
    FileResult<bool> commit_new(const std::filesystem::path& name_in_folder);

private:
    StagedFile(int dir, std::filesystem::path target, std::filesystem::path temporary, const FileOptions& o, int fd)
        : dir_(dir),
          target_(std::move(target)),
          temporary_(std::move(temporary)),
          naming_{std::string(o.temporary_prefix), std::string(o.temporary_suffix)},
          fd_(fd) {}
    static FileResult<StagedFile> open_at(int dir, std::filesystem::path target, const FileOptions& options);
    FileResult<bool> place(const std::filesystem::path& target, bool replace);
    // The target's folder as a path relative to `dir_` ("." for a folder given by its descriptor).
    std::filesystem::path folder() const;
    FileResult<void> sync_dir() const;
    // Where a failure happened: the temporary name, or the folder while the file has none.
    std::filesystem::path where() const { return temporary_.empty() ? folder() : temporary_; }

    int dir_;                          // the folder the paths below are relative to (AT_FDCWD: the working one)
    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty while the file has no name
    std::pair<std::string, std::string> naming_;  // a temporary name's prefix and suffix
    int fd_ = -1;
};

// Writes `target` whole with `bytes`, replacing it: the old content or the new, never a part. The error is the
// system's text (`os_error`).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, const FileOptions& options = {});
// Writes a new file `target`: false, and nothing written, when its name is taken (also by a file that appeared
// while this one was written).
Result<bool> create_file(const std::filesystem::path& target, std::string_view bytes, const FileOptions& options = {});

// Flushes a folder's entries (a rename or a new file in it) to the disk.
FileResult<void> sync_folder(const std::filesystem::path& folder);

// Removes the temporary files of `options`' naming in `folder` that a writer left when it ended before its
// commit (a crash, a power cut): those whose lock can be taken. Only for a naming nobody else uses.
void remove_abandoned_temporaries(const std::filesystem::path& folder, const FileOptions& options);
// The same for one file a caller has recognised as a temporary of its own: removed when it is a regular file
// whose lock can be taken. True when it was removed.
bool remove_abandoned_temporary(const std::filesystem::path& file);

// Six random letters and digits from the system's random source.
std::string random_name_suffix();

}  // namespace nuv
