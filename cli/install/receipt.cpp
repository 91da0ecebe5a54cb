/*
 * Puts files into the user's home together with a receipt holding their hash, and later uses that
 * receipt to decide whether a file may be replaced or deleted. install_file_with_receipt checks
 * the present target, prepares the new file and receipt beside it, renames them into place, and
 * rolls back if the second rename fails. remove_installed_file and the status queries recompute
 * the hash to tell an untouched copy from an edited one. Small file helpers underneath turn errno
 * or an error code into a Result.
 */
#include "cli/install/receipt.hpp"

#include "client/text.hpp"

#include "client/build_info.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

namespace nuv::cli {
namespace fs = std::filesystem;
namespace {

// A file descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// A call interrupted by a signal before it wrote anything is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Creates a new file named prefix + six random letters or digits in `folder`, never over an existing one.
Result<std::pair<fs::path, int>> create_unique(const fs::path& folder, std::string_view prefix, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = folder / (std::string(prefix) + random_name_suffix());
        // O_EXCL makes the open fail with EEXIST when the name is taken, even by a link, and only
        // that failure draws a new name. The caller owns the returned descriptor and must close
        // it.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{p, fd};
        if (errno != EEXIST) return fail(last_os_error());
    }
    return fail(io_error(std::make_error_code(std::errc::file_exists)));
}

// Writes `bytes` into a new temporary file in `folder`, flushed to disk, with permissions `mode`.
Result<fs::path> write_temporary(const fs::path& folder, std::string_view bytes, mode_t mode) {
    auto created = NUV_TRY(create_unique(folder, ".tmp", 0600));
    auto [path, raw] = created;
    Fd fd{raw};
    auto done = write_all(fd.fd, bytes);
    // fchmod sets the exact bits, which the umask could have trimmed had they been passed to open.
    // The data is flushed before the caller renames the file, so that after a crash the final name
    // does not stand for unwritten content.
    if (done && ::fchmod(fd.fd, mode) != 0) done = fail(last_os_error());
    if (done && ::fsync(fd.fd) != 0) done = fail(last_os_error());
    if (!done) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return fail(done.error());
    }
    return path;
}

// Removes the temporary files that were not moved into place.
struct TempFiles {
    std::vector<fs::path> paths;
    ~TempFiles() {
        std::error_code ignored;
        for (auto& p : paths) fs::remove(p, ignored);
    }
    // Call this after a successful rename. Paths still listed are deleted when the scope ends,
    // early error returns included.
    void moved(const fs::path& p) { std::erase(paths, p); }
};

struct Saved {
    std::string bytes;
    mode_t mode = 0;
};

Result<mode_t> writable_mode(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return fail(last_os_error());
    // Mode 0555 & 0222 is 0 and is refused; 0755 & 0222 is 0200 and passes. The bits do not show
    // that this user may write, so the file is opened for writing as well. The later rename needs
    // rights on the folder only and would replace a read-only file without complaint.
    if ((st.st_mode & 0222) == 0) return fail(fmt::format("安装文件只读，未修改：{}", p.string()));
    NUV_TRY(probe_writable(p));
    return st.st_mode & 07777;
}

Result<void> restore(const fs::path& p, const Saved& saved) {
    NUV_TRY(write_file_in_place(p, saved.bytes));
    // The explicit chmod is needed because the mode given to open has no effect on a file that
    // already exists.
    if (::chmod(p.c_str(), saved.mode) != 0) return fail(last_os_error());
    return {};
}

// Keeps the newest MAX_BACKUPS copies in the backup folder; the older ones, all made by upgrades, go.
void prune_backups(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (auto& entry : fs::directory_iterator(folder, ec)) {
        auto name = entry.path().filename().string();
        // The name must be the prefix and exactly six more characters, 11 + 6 = 17 for
        // CLI_BACKUP_PREFIX, so differently named files in the folder are left alone.
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6 && entry.is_regular_file(ec))
            found.emplace_back(entry.last_write_time(ec), entry.path());
    }
    if (found.size() <= MAX_BACKUPS) return;
    // Newest first, so with five backups found the entries at index 3 and 4 are deleted. Errors
    // are ignored: a failed cleanup does not stop the upgrade.
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (std::size_t i = MAX_BACKUPS; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

}  // namespace

Result<void> probe_writable(const fs::path& p) {
    Fd fd{::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)};
    if (fd.fd < 0) return fail(last_os_error());
    return {};
}

Result<void> probe_new_file(const fs::path& folder) {
    auto created = NUV_TRY(create_unique(folder, ".tmp", 0600));
    ::close(created.second);
    if (::unlink(created.first.c_str()) != 0) return fail(last_os_error());
    return {};
}

const BuildIdentity& desktop_build() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. A build without a version gives an empty string.
    static const BuildIdentity build = [] {
        const auto& own = client::client_build_info();
        return BuildIdentity{own.version.value_or(""), own.build_id, own.channel};
    }();
    return build;
}

// Call it directly after the failing call, since another library call may change errno.
Error last_os_error() { return io_error(std::error_code(errno, std::generic_category())); }

Error io_error(const std::error_code& ec) { return Error(fmt::format("{} (os error {})", ec.message(), ec.value())); }

fs::path receipt_path(const fs::path& file) {
    fs::path p = file;
    // replace_extension adds the dot itself: "bin/nuv" gives "bin/nuv.nuv-install.json", and
    // "a.txt" gives "a.nuv-install.json".
    return p.replace_extension("nuv-install.json");
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The mask keeps the payload bits of the lead byte. For the bytes C3 A9, n is 2, C3 & 1F
        // is 3, and (3 << 6) | 29 gives E9, so the character is U+00E9.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses forms longer than the value needs (C0 80 decodes to 0), values above U+10FFFF,
        // and surrogates such as ED A0 80, which decodes to D800.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

Result<std::string> read_file(const fs::path& file) {
    Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (fd.fd < 0) return fail(last_os_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Result<std::optional<std::string>> read_file_if_present(const fs::path& file) {
    Fd probe{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (probe.fd < 0) {
        // Only ENOENT counts as absent; a file that exists but may not be read is an error, so
        // callers do not mistake it for a missing one.
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(last_os_error());
    }
    auto bytes = NUV_TRY(read_file(file));
    return std::optional{std::move(bytes)};
}

Result<void> write_file_in_place(const fs::path& file, std::string_view bytes, unsigned mode) {
    Fd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode))};
    if (fd.fd < 0) return fail(last_os_error());
    return write_all(fd.fd, bytes);
}

Result<void> append_to_file(const fs::path& file, std::string_view bytes) {
    Fd fd{::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644)};
    if (fd.fd < 0) return fail(last_os_error());
    return write_all(fd.fd, bytes);
}

Result<bool> exists_following_links(const fs::path& p) {
    std::error_code ec;
    // A dangling link counts as missing here, while own_status reports it as an entry.
    bool found = fs::exists(p, ec);
    if (ec) return fail(io_error(ec));
    return found;
}

Result<std::optional<fs::file_status>> own_status(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return std::optional<fs::file_status>{};
    if (ec) return fail(io_error(ec));
    return std::optional{st};
}

Result<std::optional<Receipt>> read_install_receipt(const fs::path& file) {
    auto bytes = NUV_TRY(read_file_if_present(receipt_path(file)));
    if (!bytes) return std::optional<Receipt>{};
    auto receipt = json::read_text<Receipt>(*bytes);
    if (!receipt) return fail(Error("安装记录损坏", Error(receipt.error().to_string())));
    return std::optional{std::move(*receipt)};
}

// Returns the JSON text and writes nothing to disk; install_file_with_receipt puts it in place.
Result<std::string> write_install_receipt(const Receipt& receipt) {
    for (auto* text : {&receipt.owner, &receipt.hash, &receipt.version})
        if (!is_valid_utf8(*text)) return fail("invalid UTF-8 in receipt");
    return json::to_text(receipt);
}

Result<void> check_install_target_ownership(const fs::path& file, bool upgrade) {
    struct stat st{};
    // The file must exist, because lstat on a missing name ends in an error; callers look for it
    // first. lstat also sees a link itself rather than what it points to.
    if (::lstat(file.c_str(), &st) != 0) return fail(last_os_error());
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("安装位置是符号链接，未修改：{}", file.string()));
    auto receipt = NUV_TRY(read_install_receipt(file));
    if (!receipt) return fail("发现同名文件，缺少 NUV 安装记录，未修改");
    if (receipt->owner == RECEIPT_OWNER) {
        // An upgrade skips only the hash comparison. A link, a missing receipt or another owner is
        // refused either way.
        if (upgrade) return {};
        auto bytes = NUV_TRY(read_file(file));
        if (sha256_hex(bytes) == receipt->hash) return {};
    }
    return fail(fmt::format("文件来源不同或已经修改，未覆盖或删除：{}", file.string()));
}

// Only wraps the error in a message; the caller has already put the files back or deleted the new
// one.
Error restore_install_backup(Error move_error) { return Error("安装记录写入失败，已恢复原安装", std::move(move_error)); }

Result<void> install_file_with_receipt(const fs::path& target, std::string_view bytes, const InstallOptions& options) {
    auto own = NUV_TRY(own_status(target));
    if (own)
        NUV_TRY(check_install_target_ownership(target, options.upgrade));

    const fs::path folder = target.parent_path();
    const fs::path receipt_file = receipt_path(target);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error(ec));

    // What a rollback puts back: the previous file and receipt with their permissions.
    std::optional<std::pair<Saved, Saved>> backup;
    // The old file and receipt are read into memory before anything is replaced. `backup` stays
    // empty on a first install, which later decides whether a rollback restores or deletes.
    struct stat followed{};
    if (::stat(target.c_str(), &followed) == 0) {
        auto target_mode = NUV_TRY(writable_mode(target));
        auto receipt_mode = NUV_TRY(writable_mode(receipt_file));
        auto old_bytes = NUV_TRY(read_file(target));
        auto old_receipt = NUV_TRY(read_file(receipt_file));
        backup.emplace(Saved{std::move(old_bytes), target_mode}, Saved{std::move(old_receipt), receipt_mode});
    }

    TempFiles temps;
    // The temporary file lies in the target's own folder, so that the rename stays within one file
    // system and replaces the target in one step.
    auto new_file = NUV_TRY(write_temporary(folder, bytes, backup ? backup->first.mode : options.mode));
    temps.paths.push_back(new_file);
    auto read_back = NUV_TRY(read_file(new_file));
    const std::string hash = sha256_hex(bytes);
    // Compares what reached the file with what was asked for, while the installed copy is still
    // untouched.
    if (sha256_hex(read_back) != hash) return fail("安装文件校验失败，原文件未修改");

    const auto& build = desktop_build();
    auto receipt_json = NUV_TRY(write_install_receipt(Receipt{std::string(RECEIPT_OWNER), hash, build.version,
                                                              build.build_id, build.channel}));
    auto new_receipt = NUV_TRY(write_temporary(folder, receipt_json, 0644));
    temps.paths.push_back(new_receipt);

    // This copy on disk outlives the call and keeps the user's edits, unlike the one in memory. It
    // is complete before the rename, so a failure here leaves the target alone.
    if (options.upgrade && backup && options.backup_folder) {
        const std::string prefix = std::string(CLI_BACKUP_PREFIX);
        fs::create_directories(*options.backup_folder, ec);
        if (ec) return fail(io_error(ec));
        auto created = NUV_TRY(create_unique(*options.backup_folder, prefix, 0600));
        Fd fd{created.second};
        NUV_TRY(write_all(fd.fd, backup->first.bytes));
        if (::fsync(fd.fd) != 0) return fail(last_os_error());
        prune_backups(*options.backup_folder, prefix);
    }

    if (::rename(new_file.c_str(), target.c_str()) != 0) return fail(last_os_error());
    temps.moved(new_file);
    if (::rename(new_receipt.c_str(), receipt_file.c_str()) != 0) {
        // Taken first, because the restoring calls can overwrite errno. Without a previous install
        // the new file is deleted, so that it is not left without a receipt.
        Error move_error = last_os_error();
        if (backup) {
            NUV_TRY(restore(target, backup->first));
            NUV_TRY(restore(receipt_file, backup->second));
        } else if (::unlink(target.c_str()) != 0) {
            return fail(last_os_error());
        }
        return fail(restore_install_backup(std::move(move_error)));
    }
    temps.moved(new_receipt);
    return {};
}

Result<void> remove_installed_file(const fs::path& file) {
    auto found = NUV_TRY(exists_following_links(file));
    // A missing file is success, so removal can be repeated. An edited file is refused by the
    // check below, since its `upgrade` argument is false.
    if (!found) return {};
    NUV_TRY(check_install_target_ownership(file, false));
    if (::unlink(file.c_str()) != 0) return fail(last_os_error());
    if (::unlink(receipt_path(file).c_str()) != 0) return fail(last_os_error());
    return {};
}

// Merges into the destination: files of the same name are overwritten, and entries that exist only
// there stay. An error leaves what was copied so far in place.
Result<void> copy_directory_tree(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(io_error(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return fail(io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(io_error(ec));
        const fs::path to = destination / it->path().filename();
        // Links are not followed here; otherwise a link to a folder would look like a folder and
        // be copied by content.
        auto st = it->symlink_status(ec);
        if (ec) return fail(io_error(ec));
        if (fs::is_symlink(st)) {
            // Shared-library packages name their versions through links; the link is copied as a link.
            fs::remove(to, ec);
            // Creating a link fails when the name is taken, which is why the old entry is removed
            // first.
            fs::copy_symlink(it->path(), to, ec);
        } else if (fs::is_directory(st)) {
            NUV_TRY(copy_directory_tree(it->path(), to));
        } else {
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return fail(io_error(ec));
    }
    return {};
}

// Where check_install_target_ownership fails, a link, another owner or a changed hash gives none
// here. A damaged or unreadable receipt is still an error.
Result<std::optional<Receipt>> intact_receipt(const fs::path& file) {
    auto own = NUV_TRY(own_status(file));
    if (!own || !fs::is_regular_file(*own)) return std::optional<Receipt>{};
    auto receipt = read_install_receipt(file);
    if (!receipt) return fail(receipt.error());
    if (!*receipt || (*receipt)->owner != RECEIPT_OWNER) return std::optional<Receipt>{};
    auto bytes = NUV_TRY(read_file(file));
    if (sha256_hex(bytes) != (*receipt)->hash) return std::optional<Receipt>{};
    return receipt;
}

Result<bool> cli_installation_status(const fs::path& file) {
    auto receipt = NUV_TRY(intact_receipt(file));
    return receipt.has_value();
}

Result<CliInstallation> describe_installation(std::string_view name, const fs::path& file) {
    auto receipt = NUV_TRY(intact_receipt(file));
    CliInstallation out{std::string(name), display_path(file), receipt.has_value(), std::nullopt};
    // The version is set only for an intact installation, so it agrees with `installed`.
    if (receipt) out.version = std::move(receipt->version);
    return out;
}

// Replaced bytes cannot be turned back, so the result is for showing and not for opening the file.
std::string display_path(const fs::path& path) { return client::utf8_lossy(path.native()); }

}  // namespace nuv::cli
