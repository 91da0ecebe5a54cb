/*
 * Unpacks a ZIP package held in memory into a folder beside the program folder, then swaps that
 * folder in as a whole. stage_update makes the folder, checks the name, type and size of the
 * entries while unpacking, and returns a StagedUpdate that owns it. Until install() the program
 * folder keeps its content, and dropping the StagedUpdate deletes what was unpacked. After the
 * swap the staging path names the old files, which install() removes. Staging in the parent folder
 * spares the renames from crossing file systems.
 */
#include "src/updates/unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

namespace nuv::updates {
namespace fs = std::filesystem;
namespace {

// The default argument reads errno at the call, so code that runs close, rmdir or rename first has
// to save the value and pass it in.
Error os_error(std::string message, int err = errno) { return Error(std::move(message), Error(std::strerror(err))); }

// A package entry's path: relative, every component a plain name.
bool plain_relative(std::string_view name, bool allow_trailing_slash) {
    // A NUL is refused because system calls would stop at it and use a shorter path than the one
    // checked here.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    // Just one slash is cut: `bin//` becomes `bin/`, whose last component is empty and refused.
    if (allow_trailing_slash && name.back() == '/') name.remove_suffix(1);
    while (true) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
}

// Frees the archive on every return path. Discarding suits an archive that is only read, as
// nothing has to be written back.
struct Archive {
    zip_t* handle = nullptr;
    ~Archive() {
        if (handle) zip_discard(handle);
    }
};

// Reads an entry piece by piece, handing each piece to `take`; the entry must hold exactly its declared `size`
// bytes, however many it claims, so that nothing is ever allocated or written by a size the archive states.
template <class Take>
Result<void> read_pieces(zip_t* archive, zip_uint64_t index, zip_uint64_t size, Take&& take) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return fail(Error("cannot read the update package", Error(zip_strerror(archive))));
    std::string buffer(std::size_t{1} << 16, '\0');
    zip_uint64_t done = 0;
    Result<void> outcome;
    while (true) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            outcome = fail(Error("cannot read the update package", Error(zip_file_strerror(file))));
            break;
        }
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
        // Checked before the piece is handed on, so `take` gets at most `size` bytes in total.
        if (done > size) {
            outcome = fail(Error("cannot read the update package", Error("an entry is longer than it says")));
            break;
        }
        if (auto ok = take(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok) {
            outcome = std::move(ok);
            break;
        }
    }
    zip_fclose(file);
    // Looks for a short entry only if nothing failed before, so that an earlier error is not
    // replaced by this one.
    if (outcome && done != size) return fail(Error("cannot read the update package", Error("short entry")));
    return outcome;
}

// A link entry's target.
Result<std::string> read_link(zip_t* archive, zip_uint64_t index, zip_uint64_t size, std::string_view name) {
    // A link's target is the content of its entry and is collected in memory, so its size is
    // bounded first.
    if (size >= PATH_MAX) return fail(fmt::format("the update package holds an overlong link: {}", name));
    std::string target;
    NUV_TRY(read_pieces(archive, index, size, [&](std::string_view piece) -> Result<void> {
                target += piece;
                return {};
            }));
    return target;
}

// Unpacks a file entry into the new file `path` with the permissions `mode`.
Result<void> unpack_file(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const fs::path& path, mode_t mode) {
    // O_EXCL makes a repeated entry name fail instead of overwriting the first file, and a link at
    // this path is not followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(fmt::format("cannot write {}", path.string())));
    auto written = read_pieces(archive, index, size, [&](std::string_view piece) -> Result<void> {
        // write may take less than it was given; the loop goes on with the rest and repeats a call
        // that a signal interrupted.
        while (!piece.empty()) {
            ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error(fmt::format("cannot write {}", path.string())));
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    });
    if (!written) {
        ::close(fd);
        return fail(written.error());
    }
    // open applies the umask, so 0777 could end as 0755; fchmod sets the exact mode. fsync brings
    // out disk errors now, while the old program is still in place.
    const bool synced = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!synced) return fail(os_error(fmt::format("cannot write {}", path.string()), err));
    return {};
}

}  // namespace

// A moved-from path has no guaranteed value, so it is cleared: an empty `staging_` means that the
// object owns no folder. Otherwise two objects might delete the same one.
StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : staging_(std::move(other.staging_)), program_folder_(std::move(other.program_folder_)) {
    other.staging_.clear();
}

StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
    // Without this test, self-assignment would delete the folder it is meant to keep.
    if (this != &other) {
        discard();
        staging_ = std::move(other.staging_);
        program_folder_ = std::move(other.program_folder_);
        other.staging_.clear();
    }
    return *this;
}

StagedUpdate::~StagedUpdate() { discard(); }

void StagedUpdate::discard() noexcept {
    if (staging_.empty()) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    staging_.clear();
}

Result<void> StagedUpdate::install() {
    if (staging_.empty()) return fail("the update is already installed");
    // The exchange is a single step, so the program path names a complete folder throughout. The
    // fallback below has a moment between its renames when that path does not exist.
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, program_folder_.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), err));
        // A file system without exchange: move the old folder aside, the new one in, and back on failure.
        std::string aside = (program_folder_.parent_path() / ".tmpXXXXXX").string();
        // mkdtemp reserves a free name; rename may then put a folder over it because it is empty.
        if (::mkdtemp(aside.data()) == nullptr)
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string())));
        if (::rename(program_folder_.c_str(), aside.c_str()) != 0) {
            const int e = errno;
            ::rmdir(aside.c_str());
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), e));
        }
        if (::rename(staging_.c_str(), program_folder_.c_str()) != 0) {
            const int e = errno;
            // `staging_` still names the new folder here, so the clean-up deletes that one and not
            // the old program.
            if (::rename(aside.c_str(), program_folder_.c_str()) != 0)
                std::cerr << "update: the old program folder stays at " << aside << ": " << std::strerror(errno) << "\n";
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), e));
        }
        staging_ = aside;  // now the old files, deleted below
    }
    std::error_code ec;
    // The new program is already in place, so a failed clean-up is logged and the install still
    // succeeds.
    fs::remove_all(staging_, ec);
    if (ec) std::cerr << "update: the old program files stay at " << staging_ << ": " << ec.message() << "\n";
    staging_.clear();
    return {};
}

Result<StagedUpdate> stage_update(std::string_view package, const fs::path& program_folder) {
    struct stat folder_stat{};
    if (::stat(program_folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode))
        return fail(os_error(fmt::format("the program folder {} cannot be read", program_folder.string())));
    // A program folder that this user may not change (a system package, a read-only mount) stays with whoever
    // installed it: refused before anything is written beside it, in words the user can act on.
    for (const fs::path& folder : {program_folder, program_folder.parent_path()})
        if (::access(folder.c_str(), W_OK) != 0)
            return fail(os_error(fmt::format("程序文件夹不可写入：{}", program_folder.string())));
    std::string temp = (program_folder.parent_path() / ".tmpXXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr)
        return fail(os_error(fmt::format("cannot create the update folder beside {}", program_folder.string())));
    // From here `staged` owns the folder, so each failing return below also removes it.
    StagedUpdate staged(temp, program_folder);
    const fs::path root(temp);
    // mkdtemp creates the folder with mode 0700; it will become the program folder and so takes
    // over the old one's permissions.
    if (::chmod(temp.c_str(), folder_stat.st_mode & 07777) != 0)
        return fail(os_error(fmt::format("cannot write {}", temp)));

    zip_error_t error;
    zip_error_init(&error);
    // With 0 libzip does not take over the bytes, so `package` must stay valid while the archive
    // is open.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    Archive archive;
    if (source) archive.handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive.handle) {
        // The archive takes over the source only when opening succeeds; after a failure it must be
        // freed here.
        if (source) zip_source_free(source);
        Error cause(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(Error("the update package is not a ZIP archive", std::move(cause)));
    }
    zip_error_fini(&error);

    std::vector<std::pair<fs::path, std::string>> links;  // made last, so that no entry is written through one
    const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.handle, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail(Error("cannot read the update package", Error(zip_strerror(archive.handle))));
        const std::string_view name(st.name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.handle, i, 0, &system, &attributes);
        // Unix producers keep the file mode in the upper 16 bits. For others it stays 0, which is
        // unpacked as a regular file with 0644.
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        // A folder by its name's trailing "/" or by its mode alone (then its name has no "/" to cut).
        const bool folder = name.ends_with('/') || S_ISDIR(mode);
        if (!plain_relative(name, folder)) return fail(fmt::format("the update package holds an unsafe path: {}", name));
        const fs::path target = root / fs::path(std::string(name.ends_with('/') ? name.substr(0, name.size() - 1) : name));
        std::error_code ec;
        // A package may list `bin/nuv` without an entry for `bin`.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(Error(fmt::format("cannot write {}", target.string()), Error(ec.message())));
        if (folder) {
            fs::create_directories(target, ec);
            if (ec) return fail(Error(fmt::format("cannot write {}", target.string()), Error(ec.message())));
            continue;
        }
        if (st.size > MAX_UPDATE_PACKAGE) return fail(fmt::format("the update package entry {} is too large", name));
        if (S_ISLNK(mode)) {
            // Shared libraries name their versions through links; a link must stay inside the package.
            auto to = NUV_TRY(read_link(archive.handle, i, st.size, name));
            // Stricter than staying inside: a link from `lib` to `../bin/nuv` is refused too.
            if (!plain_relative(to, false))
                return fail(fmt::format("the update package holds a link that leaves it: {}", name));
            links.emplace_back(target, std::move(to));
            continue;
        }
        // A mode without type bits (as Python's zipfile writes for written-out data) is a regular file's.
        if ((mode & S_IFMT) != 0 && !S_ISREG(mode))
            return fail(fmt::format("the update package holds a special file: {}", name));
        // The mask drops the setuid, setgid and sticky bits: 0104755 becomes 0755.
        const mode_t permissions = mode != 0 ? (mode & 0777) : 0644;
        NUV_TRY(unpack_file(archive.handle, i, st.size, target, permissions));
    }
    // symlink fails where a file or folder already exists, so a link cannot replace an unpacked
    // entry.
    for (const auto& [path, to] : links)
        if (::symlink(to.c_str(), path.c_str()) != 0) return fail(os_error(fmt::format("cannot write {}", path.string())));

    // lstat does not follow links, so the program file has to be a regular file itself. An entry
    // without a Unix mode got 0644 and fails the execute check.
    struct stat program{};
    const fs::path program_file = root / PROGRAM_FILE;
    if (::lstat(program_file.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || !(program.st_mode & S_IXUSR))
        return fail(fmt::format("the update package holds no program file {}", PROGRAM_FILE));
    return staged;
}

}  // namespace nuv::updates
